// A flow's host without a window: the test sets what the window shows (facts, folder, note),
// the flow's helper work and cloud requests (sent through its `cloud` calls) wait in `jobs`
// until the test answers them, and everything the flow asked of the window is recorded in order.
// It owns the transfer display the cloud flows show through, and records each stage of it the
// window would show. Callbacks the flows schedule run when the test advances the clock. Applied
// cloud replies of the current project set the facts' cloud state. A question or folder chooser
// is answered with the next scripted answer at once, or waits until the test answers it.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/testing/ManualScheduler.h"

namespace pelmo_testing {

// What the fake window shows and what the flows asked of it: plain data, copied with the fake.
struct FakeWindow {
  struct Flash {
    juce::String text;
    CorvalenSeverity severity = CorvalenSeverity::neutral;
    bool timed = false;
    juce::String summary;
    bool kept = false;
  };
  struct Job {
    CorvalenFlowHost::Work work;
    CorvalenFlowHost::Completion completion;
    bool urgent = false;
    juce::String folder;  // the stamp of the job's result
    int64_t generation = 0;
  };
  // A question the flow asked: a message box (no slot) or a prompt of the window's style.
  struct Question {
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
    std::optional<CorvalenPromptSlot> slot;
    juce::String fieldName;
    CorvalenFlowHost::Answer answered;
  };
  // A menu the flow opened: its items' texts (section headers too) in order.
  struct Menu {
    CorvalenMenuAnchor anchor = CorvalenMenuAnchor::accountChip;
    juce::StringArray items;
    std::function<void(int)> chosen;
  };
  struct Chooser {
    CorvalenChooserSlot slot = CorvalenChooserSlot::projectFolder;
    juce::String title;
    juce::File initial;
    int flags = 0;
    CorvalenFlowHost::Chosen chosen;
  };
  struct ScriptedAnswer {
    int result = 0;
    juce::String field;
  };

  struct AppliedReply {
    CorvalenHelperResult reply;
    CorvalenCloudReplyOrigin origin;
  };

  juce::String folder;
  int64_t projectGeneration = 1;
  CorvalenWindowFacts windowFacts;
  juce::String typedNote;
  juce::Array<CorvalenIdea> ideas;
  std::deque<Job> jobs;
  std::vector<Flash> flashes;
  std::vector<int> refreshes;
  std::vector<juce::String> pollKeys;
  std::vector<int> pollMaxAges;
  std::vector<juce::String> savedSnapshots;
  std::vector<Question> questions;
  std::vector<Menu> menus;
  std::vector<Chooser> choosers;
  std::deque<ScriptedAnswer> scriptedAnswers;
  std::deque<juce::File> scriptedFolders;
  int stateChanges = 0;
  std::vector<juce::String> switchedIdeas;
  int newGenerations = 0;

  double now = 1000;
  std::vector<CorvalenCloudRequest> cloudRequests;
  std::vector<AppliedReply> appliedReplies;
  std::vector<juce::String> newRemoteProjectOffers;
  int accountConnections = 0;

  // The window online, on `projectFolder`.
  void showOnline(const juce::String& projectFolder) {
    folder = projectFolder;
    windowFacts.helperOnline = true;
    windowFacts.hasProjectFolder = true;
  }
};

class FakeFlowHost final : public CorvalenFlowHost, public FakeWindow {
 public:
  FakeFlowHost() = default;
  // A copy shows what `other` shows and recorded, with a scheduler and transfer display of its own.
  FakeFlowHost(const FakeFlowHost& other) : CorvalenFlowHost(), FakeWindow(other) {}

  juce::String projectFolder() const override { return folder.trim(); }
  int64_t generation() const override { return projectGeneration; }
  void runAsync(Work work, Completion completion, bool urgent = false) override {
    jobs.push_back({std::move(work), std::move(completion), urgent, folder, projectGeneration});
  }
  // A poll waits in `jobs` as any work (its key in `pollKeys`, the age of an answer it takes in
  // `pollMaxAges`).
  void runPoll(const juce::String& key, int maxAgeMs, Work work, Completion completion) override {
    pollKeys.push_back(key);
    pollMaxAges.push_back(maxAgeMs);
    runAsync(std::move(work), std::move(completion), true);
  }
  bool resultIsForAnotherProject(const CorvalenHelperResult& result) const override {
    return result.requestProjectRoot.trim() != folder.trim() || result.requestGeneration != projectGeneration;
  }
  void flash(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary,
             bool kept = false) override {
    flashes.push_back({text, severity, timed, summary, kept});
    ++windowFacts.flashRevision;
    windowFacts.flashText = text;
  }
  CorvalenWindowFacts facts() const override {
    auto shown = windowFacts;
    shown.note = typedNote;
    shown.ideas = ideas;
    return shown;
  }
  void flowStateChanged() override {
    ++stateChanges;
    if (transfer.stage.revision != shownStage) {
      shownStage = transfer.stage.revision;
      stages.push_back(transfer.stage);
    }
  }
  void refresh(int polls) override { refreshes.push_back(polls); }
  void snapshotSaved(const juce::String& shortId) override { savedSnapshots.push_back(shortId); }
  void startNewGeneration() override {
    ++projectGeneration;
    ++newGenerations;
  }
  void ideaSwitched(const juce::String& ideaId) override { switchedIdeas.push_back(ideaId); }
  void askDialog(const juce::MessageBoxOptions& question, Answer answered) override {
    juce::StringArray buttons;
    for (int i = 0; i < question.getNumButtons(); ++i) buttons.add(question.getButtonText(i));
    ask({question.getTitle(), question.getMessage(), buttons, std::nullopt, {}, std::move(answered)});
  }
  void askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt, Answer answered) override {
    ask({prompt.title, prompt.message, {prompt.cancelText, prompt.confirmText}, slot, prompt.fieldName,
         std::move(answered)});
  }
  void askMenu(CorvalenMenuAnchor anchor, const juce::PopupMenu& menu, const juce::PopupMenu::Options&,
               std::function<void(int)> chosen) override {
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator item(menu); item.next();) items.add(item.getItem().text);
    menus.push_back({anchor, items, std::move(chosen)});
  }
  void chooseFolder(CorvalenChooserSlot slot, const juce::String& title, const juce::File& initial, int flags,
                    Chosen chosen) override {
    choosers.push_back({slot, title, initial, flags, std::move(chosen)});
    if (scriptedFolders.empty()) return;
    const auto folder = scriptedFolders.front();
    scriptedFolders.pop_front();
    answerChooser(folder);
  }

  // Answers the oldest job with `result`, stamped as the work queue stamps it.
  void answer(CorvalenHelperResult result) {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    result.requestProjectRoot = job.folder;
    result.requestGeneration = job.generation;
    job.completion(result);
  }
  // The flows' clock: `now`, which the test moves.
  CorvalenFlowClock clock() const {
    return [this] { return now; };
  }
  // Moves `now` by `ms`, running the scheduled callbacks that fall due on the way, in time order.
  void advance(double ms) { scheduler.advance(ms); }
  // The texts the transfer's stages showed in place, in order.
  juce::StringArray stageTexts() const {
    juce::StringArray texts;
    for (const auto& stage : stages) {
      if (stage.text.isNotEmpty()) texts.add(stage.text);
    }
    return texts;
  }
  juce::String lastFlash() const { return flashes.empty() ? juce::String() : flashes.back().text; }
  // Answers the last question asked (once; nothing when it was answered already).
  void answerQuestion(int result, const juce::String& field = {}) {
    auto answered = std::exchange(questions.back().answered, nullptr);
    if (answered) answered(result, field);
  }
  // Chooses item `id` of the last menu opened (0: dismissed), once.
  void answerMenu(int id) {
    auto chosen = std::exchange(menus.back().chosen, nullptr);
    if (chosen) chosen(id);
  }
  // Answers the last folder chooser opened (juce::File(): cancelled).
  void answerChooser(const juce::File& folder) {
    auto chosen = std::exchange(choosers.back().chosen, nullptr);
    if (chosen) chosen(folder);
  }

  // The sync flow's offer of a new remote project, recorded.
  CorvalenSyncFlow::OfferNewRemoteProject newProjectOffer() {
    return [this](const juce::String& reason) { newRemoteProjectOffers.push_back(reason); };
  }

  // What the cloud flows are given: their requests wait in `jobs` too (with their request),
  // answered by `answer`; their replies are recorded, and those of the current project set the
  // facts' cloud state; a sign-in is counted.
  CorvalenCloudCalls cloud = makeCloudCalls();
  // One-shot callbacks on the fake's clock.
  ManualSchedulerOn<double> scheduler{now};
  // The running transfer as the cloud flows show it; `stages` holds each stage the window showed.
  CorvalenTransferDisplay transfer{*this, cloud, clock(), scheduler, {}};
  std::vector<CorvalenTransferDisplay::Stage> stages;
  uint64_t shownStage = 0;

 private:
  CorvalenCloudCalls makeCloudCalls() {
    CorvalenCloudCalls calls{*this,
                             [this](const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin) {
                               appliedReplies.push_back({reply, origin});
                               if (!resultIsForAnotherProject(reply)) {
                                 windowFacts.cloudState = reply.cloudState;
                                 windowFacts.cloudStateName = reply.cloudStateName;
                               }
                             },
                             [this] { ++accountConnections; }};
    calls.sender = [this](const CorvalenCloudRequest& request, Completion completion) {
      cloudRequests.push_back(request);
      jobs.push_back({request.call, std::move(completion), request.urgent, folder, projectGeneration});
    };
    return calls;
  }
  void ask(Question question) {
    questions.push_back(std::move(question));
    if (scriptedAnswers.empty()) return;
    const auto scripted = scriptedAnswers.front();
    scriptedAnswers.pop_front();
    answerQuestion(scripted.result, scripted.field);
  }
};

}  // namespace pelmo_testing
