// The plug-in window: a view model the embedded page draws. Its children are ordinary JUCE
// controls that JUCE never shows; the page covers the window and draws them from their bounds,
// texts, states and properties, and sends clicks, picks and typing back.
//
// The editor composes; each part owns its state and reaches the window through a narrow seam:
//   header    the project's logo, name, correction and notice (ProjectChrome.h), the cloud
//             buttons (CloudButtons.h), the account chip (AccountChip.h)
//   composer  the idea selector (IdeaSelector.h), the note, the helper's status and the plug-in's
//             version (HelperStatus.h)
//   actions   Save, Restore, History, Update and the save reminder with their rules
//             (ActionControls.h)
//   list      the status, history and snapshot faces (ListViews.h) of the folder's status
//             (ProjectStatus.h) and the snapshots (plugin/flows/History.h)
//   flash     the flash line (FlashLine.h) and the running transfer's stage on it (TransferStage.h)
//   page      the browser, its loop (WebPage.h), the web state (WebState.h), the page's actions
//             (WebActions.h) and the menus and prompts over the window (WebOverlays.h)
//   folder    the project folder and its trust (ProjectFolder.h), the folder choosers
//             (FolderChoosers.h), the DAW's restart after an update (DawRestart.h)
//   geometry  the layout (WindowLayout.h)
// and the flows of plugin/flows/, which reach it only as their `CorvalenFlowHost`. Its own code is
// what follows one part's change in the others, the status answer, the timer and the buttons'
// clicks.
//
// Message thread only. Helper calls go through `runAsync` and `runPoll` on the work queue; their
// completions run only while the editor exists and drop results stamped for another project
// folder or generation. The 1500 ms timer drives every poll. Public is what the processor, the
// page and the test host use; tests reach the rest through `pelmo_testing::EditorProbe`.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudRequest.h"
#include "plugin/editor/AccountChip.h"
#include "plugin/editor/ActionControls.h"
#include "plugin/editor/ChromeComponents.h"
#include "plugin/editor/DawRestart.h"
#include "plugin/editor/CloudButtons.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/EditorServices.h"
#include "plugin/editor/FlashLine.h"
#include "plugin/editor/FolderChoosers.h"
#include "plugin/editor/HelperStatus.h"
#include "plugin/editor/IdeaSelector.h"
#include "plugin/editor/ListRows.h"
#include "plugin/editor/ListViews.h"
#include "plugin/editor/PluginLookAndFeel.h"
#include "plugin/editor/ProjectChrome.h"
#include "plugin/editor/ProjectFolder.h"
#include "plugin/editor/ProjectStatus.h"
#include "plugin/editor/StatusListComponent.h"
#include "plugin/editor/TransferStage.h"
#include "plugin/editor/WebActions.h"
#include "plugin/editor/WebPage.h"
#include "plugin/editor/WebOverlays.h"
#include "plugin/editor/WebState.h"
#include "plugin/editor/WindowLayout.h"
#include "plugin/flows/AccountFlow.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/HealthPolls.h"
#include "plugin/flows/HelperRestartFlow.h"
#include "plugin/flows/History.h"
#include "plugin/flows/IdeaFlow.h"
#include "plugin/flows/IdeasPoll.h"
#include "plugin/flows/RestoreFlow.h"
#include "plugin/flows/SaveFlow.h"
#include "plugin/flows/StatusPoll.h"
#include "plugin/flows/UpdateFlow.h"
#include "plugin/flows/cloud/CancelFlow.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/flows/cloud/PublishAlternateFlow.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/flows/cloud/TransferProgress.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperResult.h"
#include "plugin/helper/ReleaseVersion.h"
#include "plugin/web/RemainingTimeText.h"
#include "plugin/web/WebBrowserComponent.h"
#include "plugin/web/WebControlRecords.h"
#include "plugin/web/WebDialog.h"
#include "plugin/web/WebOverlayQueue.h"

class CorvalenAudioProcessor;
class CorvalenAccountSession;
namespace pelmo_testing {
class EditorProbe;
}

class CorvalenAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Button::Listener,
                                     public juce::Timer,
                                     public CorvalenFlowHost {
 public:
  using ViewMode = CorvalenListViews::ViewMode;
  static constexpr ViewMode status = CorvalenListViews::status;
  static constexpr ViewMode history = CorvalenListViews::history;

  static constexpr int timerIntervalMs = 1500;

  CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor, std::shared_ptr<CorvalenAccountSession> session);
  CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor, std::shared_ptr<CorvalenAccountSession> session,
                               CorvalenEditorServices services);
  ~CorvalenAudioProcessorEditor() override;

  void paint(juce::Graphics& g) override;
  void resized() override;
  void parentHierarchyChanged() override;
  void buttonClicked(juce::Button* button) override;
  void timerCallback() override;

  // The web state the page draws: the whole window as one object (WebState.h).
  juce::var webState();
  // Sends it to the page when changed (WebPage.h). Every helper answer ends with it (EditorRequests.h).
  void publishWebState() { webPage.publish(); }
  // The note as typed: the processor keeps it for the next window, and the save control follows.
  void setSnapshotNote(const juce::String& text);
  // Every control with a componentID, in declaration order, for dumps and the web state.
  std::vector<juce::Component*> controls();
  // The restore control's rule, which the test host runs after it sets a selection
  // (TestHostFlows.cpp); the control itself is the private action controls' (ActionControls.h).
  void updateRestoreButton() { actionControls.updateRestore(); }

  // The members below keep the names the window's rules use. They are declared in their order
  // of construction (a flow takes the ones above it), so public and private ones alternate:
  // public are the seams the test host sets and the flows and window state it drives and reads
  // (TestHostHooks.cpp, TestHostFlows.cpp, EditorDump.cpp); tests reach the rest through
  // `pelmo_testing::EditorProbe`.
  CorvalenEditorServices services;
  // The flash line and its action (FlashLine.h): a new flash ends the sync flow's pending link.
  CorvalenFlashLine flashLine{*services.clock, *services.scheduler,
                              {[this] { syncFlow.dropProjectLink(); },
                               [this] {
                                 resized();
                                 repaint();
                               },
                               [this] {
                                 resized();
                                 repaint();
                                 publishWebState();
                               }}};
  // The flows that are objects of their own, reaching the window only as their host.
  CorvalenSaveFlow saveFlow{*this};

 private:
  friend class pelmo_testing::EditorProbe;

  // Where the cloud flows' requests go (a test sets its sender), where their replies go (the
  // cloud link) and the sign-in a cloud action without an account starts.
  CorvalenCloudCalls cloudCalls{*this, [this](const CorvalenHelperResult& reply,
                                              CorvalenCloudReplyOrigin origin) { cloudLink.apply(reply, origin); },
                                [this] { accountFlow.connect(); }};
  // The running transfer's progress, poll and stage line, which the sync and pull flows show through.
  CorvalenTransferDisplay transferDisplay{*this, cloudCalls, flowClock(), *services.scheduler,
                                            CorvalenTransferStage::preparationLengths()};

 public:
  CorvalenSyncFlow syncFlow{*this, cloudCalls, transferDisplay, flowClock(),
                            [this](const juce::String& reason) { remoteProjectFlow.offerNewProject(reason); }};

 private:
  CorvalenCancelFlow cancelFlow{*this, cloudCalls, syncFlow};
  CorvalenPublishAlternateFlow publishFlow{*this, cloudCalls, syncFlow};

 public:
  CorvalenPullFlow pullFlow{*this, cloudCalls, publishFlow, transferDisplay, flowClock()};

 private:
  // The folder's link to its remote project: the one way cloud replies change the window's
  // cloud state, which the window's rules and the flows read.
  CorvalenCloudLink cloudLink{*this,
                              flowClock(),
                              syncFlow,
                              pullFlow,
                              transferDisplay,
                              [this](const CorvalenCloudRemote& remote) { windowFolder.keepCloudRemote(remote); },
                              [this] { remoteProjectFlow.requestRunning = false; }};

 public:
  // The snapshots of History, which the list shows (ListViews.h).
  CorvalenHistory snapshotHistory{*this,
                                  {[this] { listViews.switchView(history); }, [this] { listViews.showHistoryState(); },
                                   [this](const juce::String& snapshot, bool loaded) {
                                     listViews.showSnapshotDetails(snapshot, loaded);
                                   }}};
  CorvalenRestoreFlow restoreFlow{*this, snapshotHistory};
  CorvalenIdeaFlow ideaFlow;
  CorvalenAccountFlow accountFlow;
  CorvalenUpdateFlow updateFlow{*this};

 private:
  CorvalenHelperRestartFlow helperRestartFlow{*this};

 public:
  CorvalenRemoteProjectFlow remoteProjectFlow{*this, cloudCalls, cloudLink, syncFlow, pullFlow};

 private:
  // The remote project button, Sync and Pull with their menus (CloudButtons.h).
  CorvalenCloudButtons cloudButtons{*this,
                                    {cloudLink, syncFlow, pullFlow, publishFlow, remoteProjectFlow, accountFlow},
                                    {[this](const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                            std::function<void(int)> chosen) {
                                       webOverlays.showMenu(menu, options, std::move(chosen));
                                     },
                                     [this] {
                                       resized();
                                       repaint();
                                     }}};

 public:
  CorvalenAudioProcessor& audioProcessor;

 private:
  std::unique_ptr<CorvalenLookAndFeel> lookAndFeel;
  std::unique_ptr<CardComponent> headerCard;
  std::unique_ptr<CardComponent> composerCard;

 public:
  // The list's model as plain data; the page draws it and the component places its header button.
  CorvalenListModel listModel;

 private:
  std::unique_ptr<StatusListComponent> statusList;

 public:
  // The controls the test host clicks or reads: the idea selector (IdeaSelector.h), showing `ideas`.
  CorvalenIdeaSelector ideaSelector{*this, ideaFlow, ideas};
  juce::TextButton restoreButton;
  juce::TextButton historyButton;
  // The account chip (AccountChip.h).
  CorvalenAccountChip accountChip;
  // The note field's place, focus and edit menu for the page, which draws it; never its text.
  juce::TextEditor snapshotNoteEditor;
  juce::TextButton saveSnapshotButton;
  juce::TextButton updateButton;
  ViewMode viewMode = status;
  // The list's status, history and snapshot faces (ListViews.h); the history button and the
  // timer's status count follow a switch of the view, Restore the selected snapshot.
  CorvalenListViews listViews{*this,
                              *services.clock,
                              {listModel, viewMode, snapshotHistory, projectStatus},
                              {[this] {
                                 actionControls.updateHistory();
                                 statusPollTicks = 0;
                               },
                               [this] { actionControls.updateRestore(); }}};
  // The health poll, whose answers the helper's status takes.
  CorvalenHealthPoll healthPoll{*this, helperRestartFlow, [this] { return findHelperExecutable(); },
                                [this](const CorvalenHelperResult& result) { helperStatus.apply(result); }};
  // The helper's health and the plug-in's version (HelperStatus.h).
  CorvalenHelperStatus helperStatus;
  // The window's project folder and its trust (ProjectFolder.h).
  CorvalenProjectFolder windowFolder;
  // The status poll, whose answer the window shows.
  CorvalenStatusPoll statusPoll{*this, [this](const CorvalenHelperResult& result) {
                                   applyStatusResult(result);
                                   if (result.ok) ideasPoll.followStamp(result.ideasStamp);
                                 }};
  // The ideas poll, whose answer the idea selector shows.
  CorvalenIdeasPoll ideasPoll{*this, [this](const CorvalenHelperResult& result) {
                                ideaSelector.apply(result, projectFolder());
                              }};
  int64_t projectGeneration = 0;
  // What changed in the folder since its last snapshot (ProjectStatus.h).
  CorvalenProjectStatus projectStatus;
  juce::Array<CorvalenIdea> ideas;
  // The snapshot note as typed, kept by the processor too for the next window.
  juce::String snapshotNote;

 private:
  using CloudResultOrigin = CorvalenCloudReplyOrigin;

  // Helper calls (stamped with the folder and generation of the call).
  void runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion, bool urgent = false) override;
  void runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work,
               CorvalenHelperCompletion completion) override;
  bool resultIsForAnotherProject(const CorvalenHelperResult& result) const override;

  // The window as the flows' host, which they reach through `CorvalenFlowHost`.
  juce::String projectFolder() const override;
  int64_t generation() const override;
  void flash(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary,
             bool kept = false) override;
  CorvalenWindowFacts facts() const override;
  // The DAW the window speaks of: the project's, else, before one is known, the host's.
  juce::String windowDAW() const;
  void flowStateChanged() override;
  void refresh(int polls) override;
  void snapshotSaved(const juce::String& shortId) override;
  void startNewGeneration() override;
  void ideaSwitched(const juce::String& ideaId) override;
  void askDialog(const juce::MessageBoxOptions& question, Answer answered) override;
  void askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt, Answer answered) override;
  void askMenu(CorvalenMenuAnchor anchor, const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
               std::function<void(int)> chosen) override;
  void chooseFolder(CorvalenChooserSlot slot, const juce::String& title, const juce::File& initial, int flags,
                    Chosen chosen) override;

  // What follows the project folder's changes (ProjectFolder.h): a folder adopted, the one shown
  // confirmed as the host's, or not open in the host, and what the detection found.
  void folderAdopted(const juce::String& folder, bool moved);
  void showFolderConfirmed();
  void showFolderNotOpenInHost();
  void showDetectedProject(bool found);

  // What a health answer changes in the other controls, and what an online helper is asked.
  void helperAnswered(bool onlineChanged, bool becameOnline);
  // The account chip from the account and the helper's status.
  void updateConnectionPill();

  // The project's chrome and notice (ProjectChrome.h), laid out again when they change, and the
  // list's text while no folder is saved.
  void updateProjectChrome();
  void updateProjectNotice();

  // The fourteen buttons the editor listens to, in the order `buttonClicked` compares them.
  std::vector<juce::Button*> listenedButtons();

  // The project's logo, name, folder correction and notice (ProjectChrome.h).
  CorvalenProjectChrome projectChrome;
  // The note's caption, and the save reminder with its "Don't show again" (ActionControls.h).
  juce::Label noteCaptionLabel;
  juce::Label saveHintLabel;
  juce::TextButton hideSaveHintButton;

  // The project folder's, a restore's and a cloud folder's choosers (FolderChoosers.h).
  CorvalenFolderChoosers folderChoosers{*this, services};
  // The account, which the processor shares with its other windows.
  std::shared_ptr<CorvalenAccountSession> accountSession;
  // The DAW's restart after an update (DawRestart.h).
  CorvalenDawRestart dawRestart{services, flashLine};
  // The save, restore, history and update buttons' faces, and the update and save reminder's
  // clicks (ActionControls.h).
  CorvalenActionControls actionControls{*this,
                                        {saveSnapshotButton, restoreButton, historyButton, updateButton,
                                         saveHintLabel, hideSaveHintButton},
                                        {saveFlow, restoreFlow, updateFlow, dawRestart},
                                        {[this] {
                                           resized();
                                           repaint();
                                         },
                                         [this] {
                                           statusList->resized();
                                           statusList->repaint();
                                         },
                                         [this] { return windowFolder.hostFolder; },
                                         [this] { return findHelperExecutable(); }}};
  // The cloud status poll, whose answers the window applies as the status poll's.
  CorvalenCloudStatusPoll cloudStatusPoll{*this, transferDisplay, [this](const CorvalenHelperResult& result) {
                                            cloudLink.apply(result, CloudResultOrigin::statusPoll);
                                          }};

 public:
  // The page that fills the window, its loop and its overlays, which the test host answers as
  // the page would (WebPage.h).
  CorvalenWebPage webPage;

 private:
  // The menus, message boxes and prompts shown over the window (WebOverlays.h).
  CorvalenWebOverlays webOverlays{*this, webPage.overlays, [this] { return statusList.get(); }};
  // The window whose X background was made the page's colour (parentHierarchyChanged).
  const juce::ComponentPeer* backgroundFilledPeer = nullptr;
  // The flows' clock: the window's clock seam, which tests drive.
  CorvalenFlowClock flowClock() const;
  // The page.
  void initialiseWebUI();
  // The 24 controls of the web state, in its order.
  std::vector<juce::Component*> webControls();
  // The 14 buttons a page click may reach, in the order it searches them.
  std::vector<juce::Button*> webClickButtons();
  // What a saved snapshot changes in what the window shows.
  void markCurrentStatusClean(const juce::String& shortId);
  uint64_t accountListenerId = 0;
  // The timer's counts: the status and the account are polled every second tick.
  int statusPollTicks = 0;
  int accountPollTicks = 0;
  // The running transfer's stage on the flash line (TransferStage.h).
  CorvalenTransferStage transferStage{{transferDisplay, cloudLink, syncFlow}, flashLine, [this] {
                                         resized();
                                         repaint();
                                       }};
  // What builds the web state, and keeps what it measured (WebState.h).
  CorvalenWebState webStateBuilder;
  // The page's actions on the window's controls (WebActions.h).
  CorvalenWebActions webActions{*this,
                                {ideaSelector, [this] { ideaSelector.selectionChanged(); }, listModel,
                                 [this] { return webClickButtons(); },
                                 [this](juce::Button* button) { buttonClicked(button); }, saveSnapshotButton},
                                {listViews, snapshotHistory, flashLine, saveFlow}};

  void constructWindow();
  // The steps of constructWindow, in its order.
  void prepareWindowSystem();
  void installLookAndFeel();
  void makeCards();
  void makeProjectControls();
  void makeComposerControls();
  void makeCloudButtons();
  void makeFlash();
  void assignComponentIds();
  void followAccountSession();
  void updateAllControls();
  void openWebPage();
  void startPolling();
  // The status poll's answer: in the list while it shows the status, and in the controls whose
  // rules read it.
  void applyStatusResult(const CorvalenHelperResult& result);
  // The project folder's correction: a chooser of the folder the host has open.
  void projectCorrectionClicked();
  // The processor's helper, for the parts above that start it (the processor is only declared here).
  juce::File findHelperExecutable() const;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorvalenAudioProcessorEditor)
};
