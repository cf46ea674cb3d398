// The real editor with its flows against a loopback stub of the helper: each request the flows
// send waits in a manual work queue until the test completes it, so a test chooses the order in
// which results arrive (and what the project looks like when they do). The stub proves it holds
// the run's token, answers each route with the reply the test scripted, and records requests.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/HeadlessDisplay.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/ManualWorkQueue.h"
#include "plugin/testing/StubHelperServer.h"

namespace pelmo_testing {

class FlowFixture : public EditorFixture {
 protected:
  FlowFixture() {
    ensureScreen();
    corvalenTesting::setHelperBaseURL(helper.baseURL());
    corvalenHelperTokenFile().getParentDirectory().createDirectory();
    corvalenHelperTokenFile().replaceWithText(token);
  }
  ~FlowFixture() override {
    editor.reset();
    session->shutdown(true);
  }

  // Scripts the reply of a route (the path without its query).
  void reply(const std::string& path, StubReply answer) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(answer);
  }

  // The editor with the flows, online, bound to a project folder that exists; the requests the
  // window sends on its own while it opens are dropped.
  CorvalenAudioProcessorEditor& openProject(const juce::String& name = "Song Project") {
    project = makeProject(name);
    processor.setProjectFolder(project.getFullPathName());
    auto services = fakeServices();
    services.workQueue = [this]() -> CorvalenHelperWorkQueue& { return jobs; };
    editor = std::make_unique<CorvalenAudioProcessorEditor>(processor, session, std::move(services),
                                                            corvalenBasicWorkflows());
    editor->webStateTicker.stopTimer();
    bringOnline(false);
    jobs.clear();
    return *editor;
  }

  // The requests that reached a route, in order.
  std::vector<StubRequest> requestsTo(const std::string& path) {
    std::vector<StubRequest> found;
    for (auto& request : helper.requests()) {
      if (request.target.substr(0, request.target.find('?')) == path) found.push_back(request);
    }
    return found;
  }

  juce::String flash() const { return editor->flashLabel.getText(); }
  juce::Colour flashColour() const { return editor->flashLabel.findColour(juce::Label::textColourId); }

  // The page's answer to the overlay it shows (a dialog's button or a menu item), with fields.
  void answerOverlay(int result, const juce::var& fields = {}) {
    const auto id = editor->webOverlays.activeSpec().getProperty("id", 0);
    editor->webOverlays.answer(id, result, fields);
  }
  juce::String overlayText(const char* key) const {
    return editor->webOverlays.activeSpec().getProperty(key, {}).toString();
  }

  const std::string token = std::string(64, 'e');
  std::mutex mutex;
  std::map<std::string, StubReply> routes;
  StubHelperServer helper{[this](const StubRequest& request) {
    if (auto health = provenHealthReply(request, token)) return *health;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = routes.find(request.target.substr(0, request.target.find('?')));
    return it == routes.end() ? StubReply{404, "404 page not found", "text/plain"} : it->second;
  }};
  ManualWorkQueue jobs;
  juce::File project;
};

}  // namespace pelmo_testing
