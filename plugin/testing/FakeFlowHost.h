// A flow's host without a window: the test sets what the window shows (facts, folder, note),
// the flow's helper work and cloud requests wait in `jobs` until the test answers them, and
// everything the flow asked of the window is recorded in order (an in-place flash text of an
// upload's view among the flashes, without a colour). Applied cloud replies of the current
// project set the facts' cloud state.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <vector>

#include "plugin/flows/FlowHost.h"

namespace pelmo_testing {

class FakeFlowHost final : public CorvalenFlowHost {
 public:
  struct Flash {
    juce::String text;
    juce::Colour colour;
    bool timed = false;
    juce::String summary;
  };
  struct Job {
    Work work;
    Completion completion;
    bool urgent = false;
    juce::String folder;  // the stamp of the job's result
    int64_t generation = 0;
  };

  juce::String projectFolder() const override { return folder.trim(); }
  int64_t generation() const override { return projectGeneration; }
  void runAsync(Work work, Completion completion, bool urgent = false) override {
    jobs.push_back({std::move(work), std::move(completion), urgent, folder, projectGeneration});
  }
  bool resultIsForAnotherProject(const CorvalenHelperResult& result) const override {
    return result.requestProjectRoot.trim() != folder.trim() || result.requestGeneration != projectGeneration;
  }
  void flash(const juce::String& text, juce::Colour colour, bool timed, const juce::String& summary) override {
    flashes.push_back({text, colour, timed, summary});
  }
  CorvalenWindowFacts facts() const override { return windowFacts; }
  void flowStateChanged() override { ++stateChanges; }
  void refresh(int polls) override { refreshes.push_back(polls); }
  juce::String note() const override { return typedNote; }
  void snapshotSaved(const juce::String& shortId) override { savedSnapshots.push_back(shortId); }
  void endIdeaAction() override { ++ideaActionsEnded; }

  // Cloud requests wait in `jobs` too (with their request), answered by `answer`.
  void sendCloudRequest(const CorvalenCloudRequest& request, Completion completion) override {
    cloudRequests.push_back(request);
    jobs.push_back({request.call, std::move(completion), request.urgent, folder, projectGeneration});
  }
  void applyCloudReply(const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin) override {
    appliedReplies.push_back({reply, origin});
    if (!resultIsForAnotherProject(reply)) {
      windowFacts.cloudState = reply.cloudState;
      windowFacts.cloudStateName = reply.cloudStateName;
    }
  }
  void connectAccount() override { ++accountConnections; }
  double nowMs() const override { return now; }
  void showUpload(CorvalenUploadView view, const juce::String& flashText) override {
    uploadViews.push_back(view);
    if (flashText.isNotEmpty()) flashes.push_back({flashText, juce::Colour(), false, {}});
  }
  void keepFlash() override { ++keptFlashes; }
  void offerProjectLink(const juce::String& link) override { offeredLinks.push_back(link); }
  void offerNewRemoteProject(const juce::String& reason) override { newRemoteProjectOffers.push_back(reason); }

  // Answers the oldest job with `result`, stamped as the work queue stamps it.
  void answer(CorvalenHelperResult result) {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    result.requestProjectRoot = job.folder;
    result.requestGeneration = job.generation;
    job.completion(result);
  }
  juce::String lastFlash() const { return flashes.empty() ? juce::String() : flashes.back().text; }

  juce::String folder;
  int64_t projectGeneration = 1;
  CorvalenWindowFacts windowFacts;
  juce::String typedNote;
  std::deque<Job> jobs;
  std::vector<Flash> flashes;
  std::vector<int> refreshes;
  std::vector<juce::String> savedSnapshots;
  int stateChanges = 0;
  int ideaActionsEnded = 0;

  struct AppliedReply {
    CorvalenHelperResult reply;
    CorvalenCloudReplyOrigin origin;
  };
  double now = 1000;
  std::vector<CorvalenCloudRequest> cloudRequests;
  std::vector<AppliedReply> appliedReplies;
  std::vector<CorvalenUploadView> uploadViews;
  std::vector<juce::String> offeredLinks;
  std::vector<juce::String> newRemoteProjectOffers;
  int accountConnections = 0;
  int keptFlashes = 0;
};

}  // namespace pelmo_testing
