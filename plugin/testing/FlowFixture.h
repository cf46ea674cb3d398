// The real editor with its flows against a loopback stand-in for the helper, on a work queue
// whose jobs run only when the test says so (ManualWorkQueue): each job sends its real request
// to the stand-in, and the test picks the order in which completions arrive. The stand-in proves
// the run's token on /health and answers every other route from `routes` (longest matching
// prefix of the path), recording what it received.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/HeadlessDisplay.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/ManualWorkQueue.h"
#include "plugin/testing/StubHelperServer.h"

namespace pelmo_testing {

class FlowFixture : public EditorFixture {
 protected:
  void SetUp() override {
    ensureScreen();  // prompts are laid out as alert windows
    const auto tokenFile = corvalenHelperTokenFile();
    ASSERT_TRUE(tokenFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(tokenFile.replaceWithText(juce::String(token)));
    corvalenTesting::setHelperBaseURL(server.baseURL());
  }

  // The window for `folder` with the helper online; the requests of its construction dropped.
  CorvalenAudioProcessorEditor& openOnline(const juce::String& folder) {
    processor.setProjectFolder(folder);
    auto& window = open();
    window.stopTimer();
    jobs.dropAll();
    poller.removeAllEntries();  // the dropped polls never answer
    bringOnline();
    window.healthPoll.inFlight = false;
    window.statusPoll.inFlight = false;
    window.updateFlow.checkInFlight = false;
    return window;
  }

  // A project folder that exists, opened online.
  CorvalenAudioProcessorEditor& openProject(const juce::String& name = "Song Project") {
    project = makeProject(name);
    return openOnline(project.getFullPathName());
  }

  juce::String flash() const { return editor->flashLabel.getText(); }
  CorvalenSeverity flashSeverity() const { return editor->flashSeverity; }

  // The page's answer to the overlay it shows: a dialog's button or a menu item, with fields.
  void answerOverlay(int result, const juce::var& fields = {}) {
    editor->webOverlays.answer(editor->webOverlays.activeSpec().getProperty("id", 0), result, fields);
  }
  juce::String overlayText(const char* key) const {
    return editor->webOverlays.activeSpec().getProperty(key, {}).toString();
  }

  void route(const std::string& path, StubReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(reply);
  }

  // The requests other than health checks whose target starts with `path`.
  std::vector<StubRequest> sent(const std::string& path) {
    std::vector<StubRequest> out;
    for (auto& request : server.routeRequests()) {
      if (request.target.rfind(path, 0) == 0) out.push_back(request);
    }
    return out;
  }

  StubReply answer(const StubRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    if (request.target.rfind("/health", 0) == 0) {
      StubReply health{200, "{\"ok\":true,\"helperApiVersion\":\"" + healthApiVersion + "\"}"};
      health.extraHeaders = healthProofHeader(request, token);
      return health;
    }
    const auto path = request.target.substr(0, request.target.find('?'));
    const StubReply* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, reply] : routes) {
      if (path.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
        best = &reply;
        bestLength = prefix.size();
      }
    }
    return best != nullptr ? *best : StubReply{404, "404 page not found", "text/plain"};
  }

  const std::string token = std::string(64, 'f');
  std::mutex mutex;
  std::map<std::string, StubReply> routes;
  std::string healthApiVersion = "0.21.0-beta.1";
  StubHelperServer server{[this](const StubRequest& request) { return answer(request); }};
  ManualWorkQueue jobs{queue};
  juce::File project;
};

}  // namespace pelmo_testing
