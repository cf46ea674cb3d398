// The editor's cloud transfer flows as the window's actions reach them: the sync button, the
// flash's Cancel, and which remote link survives a cloud reply. The flows themselves are editor
// methods (SyncFlow.cpp, PublishAlternateFlow.cpp, CancelFlow.cpp); these free functions are what
// the editor's workflows hand the clicks to. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "plugin/helper/HelperResult.h"
#include "plugin/web/WebDialog.h"

class CorvalenAudioProcessorEditor;

// One POST to a /cloud route of the helper. `urgent` runs it on the control lane (the cancel),
// beside the upload that occupies the user-action lane.
struct CorvalenCloudRequest {
  juce::String path;
  juce::String body;
  int timeoutMs = 0;
  bool urgent = false;
};

// The message boxes and prompts of the cloud flows, presented by the page. Results: the 1-based
// index of the chosen button, 0 when dismissed; a prompt answers 1 (confirm) or 0 with its text.
class CorvalenCloudDialogs {
 public:
  virtual ~CorvalenCloudDialogs() = default;
  virtual void showMessage(const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                           std::function<void(int)> result) = 0;
  virtual void showPrompt(const pelmo::ConfirmDialogSpec& spec, std::function<void(int, juce::String)> result) = 0;
};

inline constexpr int corvalenCloudTransferTimeoutMs = 300000;
// Longer than the helper's whole cancel budget (40 s), so a cancel that succeeds is never
// reported as failed by the window.
inline constexpr int corvalenCloudCancelTimeoutMs = 45000;

// The sync button: sync over a usable link, else the remote project menu where no link can sync.
void corvalenShowCloudProjectOptions(CorvalenAudioProcessorEditor& editor);
// The pull button: "Get latest here".
void corvalenStartCloudPull(CorvalenAudioProcessorEditor& editor);
// The flash's Cancel while an upload runs.
void corvalenCancelCloudSync(CorvalenAudioProcessorEditor& editor);

// A cloud reply of another project: stamped for another generation or folder, or naming another
// project root. Unstamped replies (generation 0) are judged by their project root only.
bool corvalenCloudResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                            int64_t projectGeneration);

// The link kept after a reply: the reply's own link; none after a successful "unlinked"; else
// the current one.
CorvalenCloudRemote corvalenCloudRemoteAfterResult(const CorvalenCloudRemote& current,
                                                   const CorvalenHelperResult& result);

// The publish-as-alternate prompt, its name field filled from the newest snapshot's note, and
// its answer (1 confirm, 0 cancel) with the field's text: the guards, then the publication.
pelmo::ConfirmDialogSpec corvalenPublishCloudAlternatePrompt(const CorvalenAudioProcessorEditor& editor);
// `fromDivergedPull`: offered before a pull would replace diverged local snapshots, so state
// diverged is accepted too (the helper checks the snapshots' base).
void corvalenAnswerPublishCloudAlternatePrompt(CorvalenAudioProcessorEditor& editor, int result,
                                               const juce::String& fieldText, bool fromDivergedPull = false);
