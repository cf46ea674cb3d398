// The plug-in window. It is a view model: its children are ordinary JUCE controls that JUCE
// never draws for the user (the embedded page covers the window and draws it from their bounds,
// texts, enabled and visible states and component properties), and every rule of the window is
// a method here that recomputes controls from the editor's flags.
//
// Message thread only. Helper calls go through `runAsync` and `runPoll` on the work queue;
// their completions run only while the editor exists and drop results stamped for another
// project folder or generation before they apply project data. The 1500 ms timer drives every
// poll. Public is what the processor, the page and the test host use; tests reach the rest
// through `pelmo_testing::EditorProbe` (plugin/testing/EditorProbe.h).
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
#include "plugin/editor/ChromeComponents.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/EditorServices.h"
#include "plugin/editor/ListRows.h"
#include "plugin/editor/PluginLookAndFeel.h"
#include "plugin/editor/StatusListComponent.h"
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

// The colour the flash line shows for a severity.
juce::Colour corvalenFlashColour(CorvalenSeverity severity);

class CorvalenAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Button::Listener,
                                     public juce::Timer,
                                     public CorvalenFlowHost {
 public:
  enum ViewMode : int { status = 0, history = 1 };
  enum ProjectFolderTrust : int { noProjectFolder = 0, confirmed = 1, unverified = 2 };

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

  // The page's side of the window (EditorWebState.cpp, EditorWebActions.cpp): the web state it
  // draws, and one page action ({action, ...}); anything it does not accept is ignored.
  juce::var webState();
  void dispatchWebAction(const juce::var& action);
  // Sends the web state as "pelmoState" when the page is ready, the browser showing and the text
  // changed; drops stale overlays on every call. Every helper answer ends with it (EditorRequests.h).
  void publishWebState();
  // The note as typed: the processor keeps it for the next window, and the save control follows.
  void setSnapshotNote(const juce::String& text);
  // Every control with a componentID, in declaration order, for dumps and the web state.
  std::vector<juce::Component*> controls();

  // What the test host drives besides the page: a checkpoint's changes, the restore control's
  // rule and the idea selector's pick, handed to the idea flow (TestHostFlows.cpp).
  void showCheckpointChanges(const juce::String& checkpointId);
  void updateRestoreButton();
  void ideaSelectionChanged();

  // The members below keep the names the window's rules use. They are declared in their order
  // of construction (a flow takes the ones above it), so public and private ones alternate:
  // public are the seams the test host sets and the flows and window state it drives and reads
  // (TestHostHooks.cpp, TestHostFlows.cpp, EditorDump.cpp); tests reach the rest through
  // `pelmo_testing::EditorProbe`.
  CorvalenEditorServices services;
  // The flows that are objects of their own, reaching the window only as their host.
  CorvalenSaveFlow saveFlow{*this};

 private:
  friend class pelmo_testing::EditorProbe;
  // The window's cloud helpers (EditorCloudSupport.h) change its flash and open its menus.
  friend void corvalenKeepCloudFlash(CorvalenAudioProcessorEditor& editor);
  friend void corvalenSetCloudFlashText(CorvalenAudioProcessorEditor& editor, const juce::String& text);
  friend void corvalenShowCloudCancelAction(CorvalenAudioProcessorEditor& editor, const juce::String& tooltip,
                                            bool enabled);
  friend void corvalenShowCloudMenu(CorvalenAudioProcessorEditor& editor, const juce::PopupMenu& menu,
                                    juce::Component* button, int minimumWidth,
                                    std::function<void(CorvalenAudioProcessorEditor&, int)> onChoice);
  friend bool corvalenCloudMenuMayOpen(CorvalenAudioProcessorEditor& editor);

  // Where the cloud flows' requests go (a test sets its sender), where their replies go (the
  // cloud link) and the sign-in a cloud action without an account starts.
  CorvalenCloudCalls cloudCalls{*this, [this](const CorvalenHelperResult& reply,
                                              CorvalenCloudReplyOrigin origin) { cloudLink.apply(reply, origin); },
                                [this] { accountFlow.connect(); }};
  // The running transfer's progress, poll and stage line, which the sync and pull flows show through.
  CorvalenTransferDisplay transferDisplay{*this, cloudCalls, flowClock(), *services.scheduler, preparationLengths()};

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
                              [this](const CorvalenCloudRemote& remote) { keepCloudRemote(remote); },
                              [this] { remoteProjectFlow.requestRunning = false; }};

 public:
  // The snapshots of History, which the list shows (EditorListViews.cpp).
  CorvalenHistory snapshotHistory{*this,
                                  {[this] { switchView(history); }, [this] { showHistoryState(); },
                                   [this](const juce::String& snapshot, bool loaded) {
                                     showSnapshotDetails(snapshot, loaded);
                                   }}};
  CorvalenRestoreFlow restoreFlow{*this, snapshotHistory};
  CorvalenIdeaFlow ideaFlow;
  CorvalenAccountFlow accountFlow;
  CorvalenUpdateFlow updateFlow{*this};

 private:
  CorvalenHelperRestartFlow helperRestartFlow{*this};

 public:
  CorvalenRemoteProjectFlow remoteProjectFlow{*this, cloudCalls, cloudLink, syncFlow, pullFlow};
  // Something may have changed the web state since it was last built (the 100 ms loop's cue).
  bool webStateChanged = true;
  // States sent that the page has not said it drew yet.
  int webStatesUndrawn() const { return webStatesSent - webStatesDrawn; }
  // Clicks of the page that reached the window, taken or refused.
  int webClicksReceived() const { return webClicks; }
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
  // The controls the test host clicks or reads.
  juce::ComboBox ideaSelector;
  juce::TextButton restoreButton;
  juce::TextButton historyButton;
  std::unique_ptr<AccountChipButton> accountButton;
  // The note field's place, focus and edit menu for the page, which draws it; never its text.
  juce::TextEditor snapshotNoteEditor;
  juce::TextButton saveSnapshotButton;
  juce::TextButton updateButton;
  juce::Label flashLabel;
  ViewMode viewMode = status;
  bool helperOnline = false;
  // The health poll, whose answers the window shows (EditorHelperStatus.cpp).
  CorvalenHealthPoll healthPoll{*this, helperRestartFlow, [this] { return findHelperExecutable(); },
                                [this](const CorvalenHelperResult& result) { updateHelperStatus(result); }};
  ProjectFolderTrust projectFolderTrust = noProjectFolder;
  // The status poll, whose answer the window shows (EditorStatusAnswer.cpp).
  CorvalenStatusPoll statusPoll{*this, [this](const CorvalenHelperResult& result) {
                                   applyStatusResult(result);
                                   if (result.ok) ideasPoll.followStamp(result.ideasStamp);
                                 }};
  // The ideas poll, whose answer the window shows (EditorIdeasAnswer.cpp).
  CorvalenIdeasPoll ideasPoll{*this, [this](const CorvalenHelperResult& result) { applyIdeasResult(result); }};
  int64_t projectGeneration = 0;
  bool statusLoaded = false;
  bool projectHasChanges = false;
  uint64_t flashRevision = 0;
  juce::Array<CorvalenIdea> ideas;
  std::vector<CorvalenListRow> statusRows;
  std::unique_ptr<pelmo::WebBrowserComponent> webBrowser;
  bool webPageReady = false;
  // The snapshot note as typed, kept by the processor too for the next window.
  juce::String snapshotNote;

 private:
  using CloudResultOrigin = CorvalenCloudReplyOrigin;

  static constexpr int editorWidth = 936;
  static constexpr int editorHeight = 460;
  // The parts of `resized` (EditorLayout.cpp). The header's right side (account chip, cloud and
  // history buttons) is filled from the right, and gives the left edge of what it took; the left
  // side (logo, project name, its correction and the remote project) is filled from the left up
  // to `end`. The composer column's rows go from the bottom, then from the top; the note editor
  // takes the rest.
  int layOutHeaderRight();
  void layOutHeaderLeft(int end);
  void layOutComposer();

  // Helper calls (stamped with the folder and generation of the call).
  void runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion, bool urgent = false) override;
  void runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work,
               CorvalenHelperCompletion completion) override;
  bool resultIsForAnotherProject(const CorvalenHelperResult& result) const override;

  // The window as the flows' host (EditorFlowHost.cpp), which they reach through `CorvalenFlowHost`.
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

  // The page: the browser that fills the window, the web state it draws, the actions it sends
  // back, and the menus and dialogs it shows as overlays (EditorWebUI.cpp, EditorWebState.cpp,
  // EditorWebActions.cpp).
  // Marks the web state as possibly changed without building it: the 100 ms loop sends it.
  void markWebStateChanged();
  void publishWebStateIfChanged();
  // The text a state is compared by: all of it but the list's rows, which its revision stands for,
  // and the note, compared on its own (the page may already hold it).
  static juce::String webStateComparisonText(const juce::var& state);
  void updateWebAvatar();
  // Parts of `webState` (EditorWebState.cpp): the ids of `controls` in tab order, and the idea
  // selector's items.
  juce::Array<juce::var> webTabOrder(const juce::var& controls);
  juce::Array<juce::var> webIdeaItems();
  // Takes the last note the page sent, when one waits (and the note field is enabled).
  void applyPendingWebNote();
  // The parts of `dispatchWebAction` (EditorWebActions.cpp): the page's own actions (readiness,
  // flash pauses, the clipboard), carried out whatever overlay is shown; and the actions on the
  // window's controls, false when one is dropped for a state that has since changed.
  void applyWebPageAction(const juce::String& name, const juce::var& action);
  bool applyWebControlAction(const juce::String& name, const juce::var& action);
  void presentWebOverlay(juce::var spec, pelmo::WebOverlayCallback callback);
  void showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                   std::function<void(int)> callback);
  void showWebMessage(const juce::MessageBoxOptions& options, std::function<void(int)> callback);
  void showWarning(const juce::String& title, const juce::String& message);
  // A prompt in `slot` (`ideaDialog` or `cloudDialog`): 1 confirm or 0 cancel, with the field's text.
  void showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot, const pelmo::ConfirmDialogSpec& spec,
                         std::function<void(int, juce::String)> callback);

  // Flash line.
  void setFlashMessage(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary);
  // The flash's severity, and its colour, changed in place (no new flash message).
  void showFlashSeverity(CorvalenSeverity severity);
  // The page holds a timed flash open (pointer over the toast) or lets it go; whether accepted.
  bool setFlashPaused(uint64_t revision, bool paused);

  // Polls and requests of the window.
  void requestHealth() { healthPoll.request(); }
  void requestHelperRestartForVersionMismatch();
  void requestStatus() { statusPoll.request(); }
  void requestHistory() { snapshotHistory.request(); }
  void requestIdeas() { ideasPoll.request(); }
  void requestCloudStatus(bool allowCached) { cloudStatusPoll.request(allowCached); }
  void useProjectFolder(const juce::String& folder, ProjectFolderTrust trust);
  void switchView(ViewMode mode);

  // Helper state and the account pill.
  void updateHelperStatus(const CorvalenHelperResult& result);
  void updateConnectionPill();

  // The list.
  void showHistoryTable();
  void configureStatusList(const juce::String& emptyMessage, std::vector<CorvalenListRow> rows);

  // Cloud controls.
  void updateSyncButton();
  void updatePullButton();
  void updateRemoteLabel();
  void restoreSavedCloudConnection();

  // Project chrome, notice and idea selector.
  void updateProjectChrome();
  void updateProjectNotice();
  void updateIdeaSelector();

  // Save, history and update controls.
  void updateSaveButton();
  void updateHistoryButton();
  void updateUpdateButton();

  // The cloud buttons whose click opens a menu first (EditorCloudMenus.cpp): the remote project
  // menu; the sync button, which syncs, or opens the remote project menu where no link can sync;
  // the sync chevron's "Sync snapshots" and "Publish local snapshots as alternate...", as the sync
  // flow enables them (without anything to sync to, the remote project menu); the pull chevron's
  // "Get latest here" and "Open latest in another folder...", as the pull flow enables them
  // (without anything to pull from, a flash).
  void showRemoteProjectMenu();
  void showCloudProjectOptions();
  void showCloudSyncMenu();
  void showCloudPullMenu();
  void requestProjectDetection();

  juce::String cloudRemainingTimeText() const;

  // The fourteen buttons the editor listens to, in the order `buttonClicked` compares them.
  std::vector<juce::Button*> listenedButtons();

  int webStatePublications = 0;  // calls of publishWebState
  int webStatesBuilt = 0;        // states built to compare with the last one sent
  int webStatesSent = 0;         // states that went to the page, each carrying its count as "sequence"
  int webStatesDrawn = 0;        // the last sequence the page said it has drawn
  int webClicks = 0;             // click actions that reached the window from its page

  // The 100 ms web-state loop: a timer the editor owns, so nothing of it outlives the window. It
  // ticks only while a state is due: an idle window wakes nothing, and a change wakes it.
  class WebStateTicker final : public juce::Timer {
   public:
    explicit WebStateTicker(CorvalenAudioProcessorEditor& editor) : editor(editor) {}
    void timerCallback() override { editor.publishWebStateIfChanged(); }
    void start() {
      started = true;
      startTimer(100);
    }
    // For good: a change no longer wakes it (the window closes, or a test counts publications).
    void stop() {
      started = false;
      stopTimer();
    }
    void wake() {
      if (started && !isTimerRunning()) startTimer(100);
    }

   private:
    CorvalenAudioProcessorEditor& editor;
    bool started = false;
  };
  WebStateTicker webStateTicker{*this};

  juce::String lastHelperFailureMessage;

  juce::ImageComponent dawLogo;
  juce::Label projectLabel;
  std::unique_ptr<RemoteProjectButton> remoteProjectButton;
  juce::TextButton projectCorrectionButton;
  juce::Label projectNoticeLabel;
  juce::TextButton hideProjectNoticeButton;
  juce::Label noteCaptionLabel;
  juce::Label saveHintLabel;
  juce::TextButton hideSaveHintButton;
  juce::Label versionLabel;
  juce::TextButton syncButton;
  juce::TextButton syncMenuButton;
  juce::TextButton pullButton;
  juce::TextButton pullMenuButton;
  juce::TextButton flashActionButton;

  std::unique_ptr<CorvalenFolderDialog> restoreDestinationChooser;
  bool helperStatusKnown = false;
  bool hostProjectFound = false;
  bool hasProjectFolder = false;
  std::shared_ptr<CorvalenAccountSession> accountSession;
  bool dawRestartPending = false;
  // The cloud status poll, whose answers the window applies as the status poll's.
  CorvalenCloudStatusPoll cloudStatusPoll{*this, transferDisplay, [this](const CorvalenHelperResult& result) {
                                            cloudLink.apply(result, CloudResultOrigin::statusPoll);
                                          }};
  juce::String flashSummary;
  CorvalenSeverity flashSeverity = CorvalenSeverity::neutral;
  int flashDurationMs = 0;
  int64_t flashExpiresAtMs = 0;
  bool flashPaused = false;
  int flashPausedRemainingMs = 0;
  juce::String hostProjectFolder;
  juce::String hiddenProjectNoticeFolder;
  juce::String projectNoticeMessage;
  int flashAction = 0;
  juce::String flashCopyText;
  int statusRowBuilds = 0;
  juce::String statusSubtitle = "since last snapshot";
  juce::String lastWebStateJson;  // the comparison text of the last state sent
  juce::String lastWebStateNote;  // and its note
  // The note the page sent last, whether it sent one since the loop's last tick, and the one not
  // yet taken as the snapshot note.
  juce::String webPageNote;
  bool webBrowserShowingForTests = false;
  juce::String webAvatarDataUrl;

 public:
  // The page's menus and dialogs; the test host answers them as the page would.
  pelmo::WebOverlayQueue webOverlays{webOverlayContext()};

 private:
  std::unique_ptr<pelmo::WebDialog> ideaDialog;
  std::unique_ptr<pelmo::WebDialog> cloudDialog;
  // The window whose X background was made the page's colour (parentHierarchyChanged).
  const juce::ComponentPeer* backgroundFilledPeer = nullptr;
  // What only the window's own code uses.
  // The flows' clock: the window's clock seam, which tests drive.
  CorvalenFlowClock flowClock() const;
  // The page.
  void initialiseWebUI();
  void scheduleWebState();
  void invalidateStaleWebOverlays();
  // The 24 controls of the web state, in its order.
  std::vector<juce::Component*> webControls();
  // The 14 buttons a page click may reach, in the order it searches them.
  std::vector<juce::Button*> webClickButtons();
  pelmo::WebOverlayQueue::Context webOverlayContext();
  // The browser is on screen (or a test without a display says it would be).
  bool webBrowserShowing() const;
  void scheduleFlashExpiry(int delayMs);
  void chooseProjectFolder(const juce::File& chosen);
  void startDawRestart();
  // What a saved snapshot and an ideas answer change in what the window shows.
  void markCurrentStatusClean(const juce::String& shortId);
  void markCurrentIdeaOfFolder();
  bool shouldShowUnverifiedProjectWarning() const;
  // Takes the fresh open-project handoff naming `detected` when it is meant for this window;
  // whether it did.
  bool takeHandoffMovingThisWindow(const juce::String& detected);
  void resetIdeaSelectorToCurrent();
  // The running transfer: the flash shows its stage in place and its Cancel, once per stage the
  // transfer display sets; the remaining time shows while the flash offers Cancel.
  void showTransferStage();
  // Where the upload's preparation lengths are kept (the plug-in's preferences).
  static CorvalenTransferProgress::PreparationLengths preparationLengths();
  std::unique_ptr<CorvalenFolderDialog> projectFolderChooser;
  std::unique_ptr<CorvalenFolderDialog> cloudFolderChooser;
  // The whole sentence naming what holds the helper's port, while that keeps the helper offline.
  juce::String helperPortHolderMessage;
  bool projectDetectionInFlight = false;
  bool projectDetectionAttempted = false;
  uint64_t accountListenerId = 0;
  int statusPollTicks = 0;
  int accountPollTicks = 0;
  uint64_t shownTransferStage = 0;  // the transfer display's stage the flash shows
  // The status answer the rows were built from, and how many rows it made (cleared rows differ).
  std::optional<CorvalenChangeRowsSource> statusRowsSource;
  size_t statusRowsSourceRows = 0;
  juce::String statusEmptyMessage = "Checking project status...";
  std::optional<juce::String> webPendingNote;
  bool webPageTyping = false;
  juce::var webEditMenu;
  pelmo::TooltipLayoutMemo webTooltipLayouts;
  juce::Image webAvatarImage;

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
  void setUpStatusList();
  void followAccountSession();
  void updateAllControls();
  void openWebPage();
  void startPolling();
  void chooseInitialProjectFolder();
  void applyStatusResult(const CorvalenHelperResult& result);
  void showHistoryState();
  void showSnapshotDetails(const juce::String& snapshot, bool loaded);
  void applyIdeasResult(const CorvalenHelperResult& result);
  void hideSaveReminderClicked();
  void updateClicked();
  void projectCorrectionClicked();
  void flashActionClicked();
  void showDelayedProjectUrlFlash();
  // Parts of the tick (EditorTimer.cpp): a DAW restart's child is reaped once it ended, and its
  // failure flashed; the folder of the project the host has open, once it shows, is the window's.
  void finishDawRestart();
  void followHostProject();
  // The processor keeps the link a cloud reply leaves for the next window.
  void keepCloudRemote(const CorvalenCloudRemote& remote);
  juce::File findHelperExecutable() const;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorvalenAudioProcessorEditor)
};
