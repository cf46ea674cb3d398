// The real editor with its flows against a loopback stand-in for the helper, on a work queue
// whose jobs run only when the test says so (ManualWorkQueue): each job sends its real request
// to the stand-in, and the test picks the order in which completions arrive. The stand-in proves
// the run's token on /health and answers every other route from `routes` (longest matching
// prefix of the path), recording what it received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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
    corvalenTesting::setHelperBaseURL(server.baseURL());
    const auto tokenFile = corvalenHelperTokenFile();  // the moved address's file
    ASSERT_TRUE(tokenFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(tokenFile.replaceWithText(juce::String(token)));
  }

  // The window for `folder` with the helper online. What its opening asked is answered, so each
  // flow ends its own request: the stand-in answers the health check as a helper on its way out
  // does (which starts nothing and asks nothing more) and the folder's status with a 404 (no
  // route); the update check finds nothing at its release address. Then the poller forgets those
  // answers, `sent` leaves those requests out, and the window takes the state it has once a
  // helper answered and a status loaded. What earlier windows left unanswered is dropped first:
  // a new request never joins it.
  CorvalenAudioProcessorEditor& openOnline(const juce::String& folder) {
    jobs.dropAll();
    poller.removeAllEntries();
    processor.setProjectFolder(folder);
    auto& window = open();
    window.stopTimer();
    const auto before = server.requests().size();
    helperGoing = true;
    jobs.completeAll();
    helperGoing = false;
    EXPECT_TRUE(jobs.jobs.empty() && !window.healthPoll.inFlight && !window.statusPoll.inFlight &&
                !window.updateFlow.checkInFlight())
        << "every request of the opening ended";
    openingRequests.emplace_back(before, server.requests().size());
    poller.removeAllEntries();
    bringOnline();
    return window;
  }

  // A project folder that exists, opened online.
  CorvalenAudioProcessorEditor& openProject(const juce::String& name = "Song Project") {
    project = makeProject(name);
    return openOnline(project.getFullPathName());
  }

  // An update offered to `window` as its check learns it: the helper names `version` (the
  // window's release address answers nothing). No other request may be held.
  void offerUpdate(CorvalenAudioProcessorEditor& window, const std::string& version) {
    route("/updates/status", {200, R"({"ok":true,"state":"update_available","updateAvailable":true,"latestVersion":")" +
                                       version + R"(","message":"A Pelmo update is available."})"});
    window.updateFlow.check();
    jobs.completeAll();
    EXPECT_TRUE(window.updateFlow.available()) << "the check offered " << version;
  }
  // The offered update installed by the producer's click: the DAW restart is due.
  void installUpdate(CorvalenAudioProcessorEditor& window) {
    route("/updates/install", {200, R"({"ok":true,"state":"restart_required","message":"Installed."})"});
    window.buttonClicked(&window.updateButton);
    jobs.completeAll();
    EXPECT_TRUE(window.updateFlow.restartRequired()) << "the install's answer arrived";
  }

  juce::String flash() const { return editor->flashLine.text(); }
  CorvalenSeverity flashSeverity() { return probe(*editor).flashSeverity(); }

  // The page's answer to the overlay it shows: a dialog's button or a menu item, with fields.
  void answerOverlay(int result, const juce::var& fields = {}) {
    editor->webPage.overlays.answer(editor->webPage.overlays.activeSpec().getProperty("id", 0), result, fields);
  }
  juce::String overlayText(const char* key) const {
    return editor->webPage.overlays.activeSpec().getProperty(key, {}).toString();
  }

  void route(const std::string& path, StubReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(reply);
  }

  // The requests other than health checks whose target starts with `path`, but for those the
  // openings of windows sent.
  std::vector<StubRequest> sent(const std::string& path) {
    std::vector<StubRequest> out;
    const auto all = server.requests();
    for (size_t index = 0; index < all.size(); ++index) {
      const auto& request = all[index];
      const bool opening = std::any_of(openingRequests.begin(), openingRequests.end(), [index](const auto& range) {
        return index >= range.first && index < range.second;
      });
      if (opening || request.target.rfind("/health", 0) == 0) continue;
      if (request.target.rfind(path, 0) == 0) out.push_back(request);
    }
    return out;
  }

  StubReply answer(const StubRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    if (request.target.rfind("/health", 0) == 0) {
      if (helperGoing) return StubReply{503, R"({"ok":false,"error":"the helper is stopping"})"};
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
  std::atomic<bool> helperGoing = false;  // health answers as a helper that is stopping
  StubHelperServer server{[this](const StubRequest& request) { return answer(request); }};
  ManualWorkQueue jobs{queue};
  juce::File project;
  // The stand-in's requests (first, end) that the openings of windows sent.
  std::vector<std::pair<size_t, size_t>> openingRequests;
};

}  // namespace pelmo_testing
