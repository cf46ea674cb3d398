// The editor with a linked remote project, a connected account and a helper whose cloud POSTs
// the test answers by hand: every request is kept with its completion, and replies come stamped
// with the folder and generation of the moment they were sent, as the work queue stamps them.
#pragma once

#include <vector>

#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/HeadlessDisplay.h"

namespace pelmo_testing {

class CloudFlowFixture : public EditorFixture {
 protected:
  struct Sent {
    CorvalenCloudRequest request;
    CorvalenHelperCompletion completion;
    juce::String folder;
    int64_t generation;
  };

  void SetUp() override {
    ensureScreen();  // dialogs are laid out as alert windows
    processor.setProjectFolder("/Songs/Demo");
    open();
    bringOnline(false);
    probe(*editor).hasProjectFolder() = true;
    editor->projectGeneration = 7;  // stamped replies carry a generation other than 0
    editor->accountFlow.state = AccountState::connected;
    editor->accountFlow.stateConfirmed = true;
    linkedRemote.projectId = "p1";
    linkedRemote.ownerUsername = "sam";
    linkedRemote.projectSlug = "demo";
    setState(CloudState::local_ahead);
    probe(*editor).cloudCalls().sender = [this](const CorvalenCloudRequest& request,
                                                CorvalenHelperCompletion completion) {
      sent.push_back({request, std::move(completion), editor->audioProcessor.projectFolder.trim(),
                      editor->projectGeneration});
    };
  }

  // The link comes to `state`, linked to `linkedRemote` (CloudStatusAnswer.h).
  void setState(CloudState state) {
    showCloudState(*editor, state, linkedRemote);
    probe(*editor).updateSyncButton();
  }

  static juce::String stateName(CloudState state) { return corvalenStateDetail::stateName(cloudStateNames, state); }

  static CorvalenHelperResult reply(bool ok, CloudState state) {
    CorvalenHelperResult result;
    result.ok = ok;
    result.httpStatus = ok ? 200 : 502;
    result.cloudState = state;
    result.cloudStateName = stateName(state);
    return result;
  }

  // Answers request `index` as the work queue would deliver it.
  void answer(size_t index, CorvalenHelperResult result) {
    result.requestProjectRoot = sent.at(index).folder;
    result.requestGeneration = sent.at(index).generation;
    sent.at(index).completion(result);
  }

  juce::String flashText() const { return editor->flashLine.text(); }

  // The overlay the page shows (a menu or a dialog), and the page's answer to it: a button's or
  // an item's result, with a prompt's fields.
  const juce::var& overlay() const { return editor->webPage.overlays.activeSpec(); }
  juce::String overlayTitle() const { return overlay().getProperty("title", {}).toString(); }
  int overlaysPresented() const { return editor->webPage.overlays.lastId(); }
  void answerOverlay(int result, const juce::var& fields = {}) {
    ASSERT_TRUE(editor->webPage.overlays.isActive());
    editor->webPage.overlays.answer(overlay().getProperty("id", 0), result, fields);
  }
  // The texts of the active overlay's buttons, or of its menu items (separators as "-").
  juce::StringArray overlayEntries() const {
    juce::StringArray texts;
    const auto* buttons = overlay().getProperty("buttons", {}).getArray();
    const auto* items = overlay().getProperty("items", {}).getArray();
    for (const auto* list : {buttons, items}) {
      if (list == nullptr) continue;
      for (const auto& entry : *list) {
        texts.add(static_cast<bool>(entry.getProperty("separator", false)) ? juce::String("-")
                                                                            : entry.getProperty("text", {}).toString());
      }
    }
    return texts;
  }
  static juce::var fields(const juce::String& name, const juce::String& value) {
    auto* object = new juce::DynamicObject();
    object->setProperty(name, value);
    return juce::var(object);
  }
  CorvalenSeverity flashSeverity() const { return probe(*editor).flashSeverity(); }

  std::vector<Sent> sent;
  // The remote project the helper's status replies name.
  CorvalenCloudRemote linkedRemote;
};

}  // namespace pelmo_testing
