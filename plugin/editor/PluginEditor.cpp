/*
 * Joins the parts of the plugin window: controls, flows, polls and the helper's status. JUCE
 * components hold the state and bounds of the controls, while one browser page draws them and
 * sends clicks and note edits back. The timer and the flows start requests, and the answers reach
 * methods here that refresh the controls depending on them. The folder and `projectGeneration`
 * travel with the work, so an answer for an earlier project can be told apart. The unsaved note is
 * also kept in the processor, which outlives the window.
 */
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/WindowBackground.h"

#include "plugin/account/AccountSession.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/host/FontWarmUp.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/editor/WindowAtoms.h"
#include "plugin/editor/WindowPaintPacing.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/web/RowDetailsDialog.h"
#include "plugin/web/WindowColours.h"

// Fills in the platform's services. The other constructor takes them as an argument, so a caller
// can supply its own clock, scheduler or clipboard.
CorvalenAudioProcessorEditor::CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor,
                                                           std::shared_ptr<CorvalenAccountSession> session)
    : CorvalenAudioProcessorEditor(processor, std::move(session), corvalenPlatformEditorServices()) {}

// C++ initialises members in the order the class declares them, not in the order written here.
// `session` is handed to `accountFlow` and moved into `accountSession`, so `accountFlow` must be
// declared first or it would receive an empty pointer. Many callbacks capture `this` and read
// parts that are made later, so they may run only once `constructWindow` has made those parts.
CorvalenAudioProcessorEditor::CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor,
                                                           std::shared_ptr<CorvalenAccountSession> session,
                                                           CorvalenEditorServices editorServices)
    : juce::AudioProcessorEditor(processor),
      services(std::move(editorServices)),
      ideaFlow(*this, saveFlow,
               {*services.clock, *services.scheduler, services.perUserFile("ableton-open-handoff.json"),
                processor.instanceId}),
      accountFlow(*this, session, [this]() -> CorvalenClipboard& { return *services.clipboard; }),
      audioProcessor(processor),
      helperStatus(flashLine, {helperRestartFlow, updateFlow, healthPoll},
                   {[this] { return windowDAW(); },
                    // The job holds only the helper's path: the window, and the processor with it,
                    // may be gone before the job runs or while it waits for the helper.
                    [this] {
                      return [helper = audioProcessor.findHelperExecutable()] {
                        return CorvalenAudioProcessor::restartHelperAtPath(helper);
                      };
                    },
                    [this](bool onlineChanged, bool becameOnline) { helperAnswered(onlineChanged, becameOnline); }}),
      windowFolder({processor.projectFolder, [this](const juce::String& folder) { audioProcessor.setProjectFolder(folder); },
                    [this](const juce::String& daw) { audioProcessor.rememberProjectDAW(daw); },
                    [this](const CorvalenCloudRemote& remote) { audioProcessor.rememberCloudRemote(remote); },
                    processor.instanceId, processor.madeAtMs, processor.savedCloudConnectionFolder,
                    processor.savedCloudConnection},
                   services, *this, {cloudLink, syncFlow, pullFlow},
                   {[this](const juce::String& folder, bool moved) { folderAdopted(folder, moved); },
                    [this] { showFolderConfirmed(); }, [this] { showFolderNotOpenInHost(); },
                    [this](bool found) { showDetectedProject(found); }}),
      projectChrome(*this, windowFolder,
                    {[this] { return windowDAW(); }, [this] { return audioProcessor.getProjectDAW(); }}),
      accountSession(std::move(session)),
      webPage(flashLine, *services.clipboard,
              {[this] { return webState(); },
               [this](const juce::String& note) {
                 // A note sent by the page is dropped while the editor is disabled, so the page
                 // cannot change it then.
                 if (snapshotNoteEditor.isEnabled()) setSnapshotNote(note);
               },
               [this](const juce::String& name, const juce::var& action) { return webActions.apply(name, action); },
               [this] { return accountFlow.avatar; }, [this] { return audioProcessor.projectFolder; },
               [this] { return projectGeneration; }}),
      webStateBuilder(*this,
                      {*this, [this] { return webControls(); },
                       [this] {
                         // Looked up at each call and not stored, because the cards are still null
                         // while this list is being initialised.
                         return std::vector<juce::Component*>{headerCard.get(), composerCard.get(), statusList.get()};
                       },
                       [this]() -> juce::LookAndFeel& { return *lookAndFeel; }, snapshotNoteEditor, ideaSelector,
                       listModel, [this] { return audioProcessor.getProjectDAW(); }},
                      {webPage, flashLine, transferStage, transferDisplay, accountFlow}) {
  constructWindow();
}

void CorvalenAudioProcessorEditor::constructWindow() {
  // Each step uses what the steps before it made: keep the order.
  prepareWindowSystem();
  installLookAndFeel();
  makeCards();
  makeProjectControls();
  makeComposerControls();
  makeCloudButtons();
  makeFlash();
  assignComponentIds();
  // Before a folder is chosen: `folderAdopted` configures the list for that folder, and a later
  // `setUp` would overwrite its header and empty text.
  listViews.setUp();
  // Comes before the saved cloud connection is restored, as that connection is kept together with
  // the folder it was made for.
  windowFolder.chooseInitial();
  followAccountSession();
  windowFolder.restoreSavedCloudConnection();
  // One pass over the controls after folder, account and cloud state are set, so that the page's
  // first state does not show defaults.
  updateAllControls();
  openWebPage();
  startPolling();
}

// What the window system needs before the first font or window, then the editor's ID and focus.
void CorvalenAudioProcessorEditor::prepareWindowSystem() {
  // Before any font is used: the fonts listed off the host's thread at the instance's making.
  corvalenAwaitFontWarmUp();
  // Before any window of the module exists: on a display without a window manager JUCE would
  // otherwise hand X atoms of 0.
  corvalenPrepareWindowAtoms();
  // Before the host gives the window a place on screen: its window takes the rate then.
  corvalenPaceWindowPainting();
  setComponentID("pelmo-editor");
  setWantsKeyboardFocus(true);
  setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
}

// Child components take the look-and-feel from the editor. The editor owns it, so the destructor
// takes it off again before the members are destroyed.
void CorvalenAudioProcessorEditor::installLookAndFeel() {
  lookAndFeel = std::make_unique<CorvalenLookAndFeel>();
  lookAndFeel->useWindowColours();
  setLookAndFeel(lookAndFeel.get());
}

// The header and composer cards and the status list the controls sit on.
void CorvalenAudioProcessorEditor::makeCards() {
  headerCard = std::make_unique<CardComponent>();
  composerCard = std::make_unique<CardComponent>();
  statusList = std::make_unique<StatusListComponent>(listModel);
  // The cards are children of the editor only until `initialiseWebUI` takes them out. They go on
  // holding the controls and their bounds.
  addAndMakeVisible(*headerCard);
  addAndMakeVisible(*composerCard);
  addAndMakeVisible(*statusList);
}

// The idea selector, the project's logo, name and folder buttons, Restore, History, the account chip.
void CorvalenAudioProcessorEditor::makeProjectControls() {
  composerCard->addAndMakeVisible(ideaSelector);

  projectChrome.makeControls();
  actionControls.makeControls();
  projectChrome.dawLogo.setComponentID("project-daw-logo");
  headerCard->addAndMakeVisible(projectChrome.dawLogo);
  headerCard->addAndMakeVisible(projectChrome.projectLabel);

  cloudButtons.remoteProject.addListener(this);
  headerCard->addAndMakeVisible(cloudButtons.remoteProject);

  projectChrome.correctionButton.addListener(this);
  headerCard->addAndMakeVisible(projectChrome.correctionButton);

  restoreButton.addListener(this);
  statusList->setHeaderButton(&restoreButton);
  // The list's size has not changed, so JUCE would not lay it out by itself for the new button.
  statusList->resized();

  historyButton.addListener(this);
  headerCard->addAndMakeVisible(historyButton);

  accountChip.button.addListener(this);
  headerCard->addAndMakeVisible(accountChip.button);
}

// The project notice, the snapshot message and its save controls, the version and the update button.
void CorvalenAudioProcessorEditor::makeComposerControls() {
  composerCard->addAndMakeVisible(projectChrome.noticeLabel);
  projectChrome.hideNoticeButton.addListener(this);
  composerCard->addAndMakeVisible(projectChrome.hideNoticeButton);

  corvalenSetUpLabel(noteCaptionLabel, "Snapshot message", 11.5f, 500.0f, corvalenColour::grey, true);
  composerCard->addAndMakeVisible(noteCaptionLabel);

  snapshotNoteEditor.setMultiLine(true, true);
  snapshotNoteEditor.setReturnKeyStartsNewLine(true);
  snapshotNoteEditor.setScrollbarsShown(true);
  snapshotNoteEditor.setOpaque(false);
  snapshotNoteEditor.setColour(juce::TextEditor::backgroundColourId, corvalenColour::noteField);
  snapshotNoteEditor.setColour(juce::TextEditor::outlineColourId, corvalenColour::outline);
  snapshotNoteEditor.setColour(juce::TextEditor::focusedOutlineColourId, corvalenColour::teal);
  snapshotNoteEditor.setColour(juce::TextEditor::textColourId, corvalenColour::text);
  snapshotNoteEditor.setIndents(14, 12);
  snapshotNoteEditor.setFont(preferredFont(14.5f, 400.0f));
  // Brings back a note typed in an earlier window of this instance. `snapshotNote` is the window's
  // copy of the text; the editor component is not filled here.
  snapshotNote = audioProcessor.pendingSnapshotNote;
  snapshotNoteEditor.setTextToShowWhenEmpty("e.g. tightened the drop, swapped pad sample...", corvalenColour::muted);
  composerCard->addAndMakeVisible(snapshotNoteEditor);

  composerCard->addAndMakeVisible(saveHintLabel);
  hideSaveHintButton.addListener(this);
  composerCard->addAndMakeVisible(hideSaveHintButton);

  // Read once for the first layout; the timer follows the preference if it is set while this
  // window is open.
  const bool reminderHidden = CorvalenPluginPreferences::saveReminderHidden();
  saveHintLabel.setVisible(!reminderHidden);
  hideSaveHintButton.setVisible(!reminderHidden);

  saveSnapshotButton.addListener(this);
  composerCard->addAndMakeVisible(saveSnapshotButton);

  helperStatus.makeControls();
  composerCard->addAndMakeVisible(helperStatus.versionLabel);

  updateButton.addListener(this);
  composerCard->addAndMakeVisible(updateButton);
}

// Sync and Pull with their chevrons, disabled until the cloud state allows them.
void CorvalenAudioProcessorEditor::makeCloudButtons() {
  for (auto* button : {&cloudButtons.sync, &cloudButtons.syncMenu, &cloudButtons.pull, &cloudButtons.pullMenu}) {
    button->addListener(this);
    headerCard->addAndMakeVisible(*button);
  }
}

// The flash line and its action button, hidden until a flash offers one.
void CorvalenAudioProcessorEditor::makeFlash() {
  flashLine.makeControls();
  composerCard->addAndMakeVisible(flashLine.label);
  flashLine.actionButton.addListener(this);
  composerCard->addChildComponent(flashLine.actionButton);
}

// The logo got its ID in `makeProjectControls`, and `initialiseWebUI` gives IDs to the notice,
// caption, save hint and flash action.
void CorvalenAudioProcessorEditor::assignComponentIds() {
  snapshotNoteEditor.setComponentID("snapshot-note");
  saveSnapshotButton.setComponentID("save-snapshot");
  statusList->setComponentID("status-list");
  ideaSelector.setComponentID("idea-selector");
  restoreButton.setComponentID("restore");
  historyButton.setComponentID("history");
  projectChrome.projectLabel.setComponentID("project-label");
  cloudButtons.remoteProject.setComponentID("remote-project");
  accountChip.button.setComponentID("account");
  cloudButtons.sync.setComponentID("sync");
  cloudButtons.syncMenu.setComponentID("sync-menu");
  cloudButtons.pull.setComponentID("pull");
  cloudButtons.pullMenu.setComponentID("pull-menu");
  projectChrome.correctionButton.setComponentID("project-correction");
  updateButton.setComponentID("update");
  flashLine.label.setComponentID("flash");
  helperStatus.versionLabel.setComponentID("version");
}

// The account flow takes the session's state now and at every change.
void CorvalenAudioProcessorEditor::followAccountSession() {
  // Applied once by hand, so the window has a state to show before the session reports its first
  // change.
  accountFlow.apply(accountSession->snapshot());
  // The callback captures the window and the session is shared, so the ID is kept for the
  // destructor to remove it.
  accountListenerId = accountSession->addListener([this](const CorvalenHelperResult& result) {
    accountFlow.apply(result);
    publishWebState();
  });
}

// Every control from the folder, account and cloud state set so far.
void CorvalenAudioProcessorEditor::updateAllControls() {
  updateProjectChrome();
  updateProjectNotice();
  cloudButtons.updateRemoteProject();
  updateConnectionPill();
  ideaSelector.update();
  actionControls.updateHistory();
  actionControls.updateSave();
  actionControls.updateRestore();
  actionControls.updateUpdate();
  cloudButtons.updateSync();
  cloudButtons.updatePull();
}

// Sizes the window, makes the browser and starts loading the page.
void CorvalenAudioProcessorEditor::openWebPage() {
  // Gives the window its fixed size and lays out the controls before the page exists. The second
  // `resized` below is the one that gives the browser its bounds, as it is null until
  // `initialiseWebUI`.
  setSize(CorvalenWindowLayout::width, CorvalenWindowLayout::height);
  resized();
  initialiseWebUI();
  resized();
  // Loads the page; the view itself comes once the window is on screen.
  webPage.load();
}

// The window's one visible child, the page (WebPage.h), put over the controls it draws.
void CorvalenAudioProcessorEditor::initialiseWebUI() {
  for (juce::Component* container : {static_cast<juce::Component*>(headerCard.get()),
                                     static_cast<juce::Component*>(composerCard.get()),
                                     static_cast<juce::Component*>(statusList.get())}) {
    // Taken out of the window but not destroyed: their controls still hold state, are laid out by
    // `resized` and are listed in `webControls`.
    if (container->getParentComponent() == this) removeChildComponent(container);
  }
  projectChrome.noticeLabel.setComponentID("project-notice");
  projectChrome.hideNoticeButton.setComponentID("hide-project-notice");
  noteCaptionLabel.setComponentID("note-caption");
  saveHintLabel.setComponentID("save-hint");
  hideSaveHintButton.setComponentID("hide-save-hint");
  flashLine.actionButton.setComponentID("flash-copy");

  // The status list belongs to the editor, so this pointer never outlives it.
  listModel.onRowDetails = [this](const juce::String& title, const juce::String& message,
                                    const CorvalenListRow& row) {
    webPage.overlays.present(pelmo::rowDetailsOverlay(title, message, row.detailContext, row.automation), {});
  };

  // Makes `webPage.browser`, which the next two lines dereference.
  webPage.open();
  addAndMakeVisible(*webPage.browser);
  webPage.browser->toFront(false);
}

// The first update check, health and status requests, and the window's timer.
void CorvalenAudioProcessorEditor::startPolling() {
  // Asked at once, so the window does not wait for the first timer tick to learn about the helper.
  updateFlow.check();
  healthPoll.request();
  // Without a folder there is nothing to ask the status of; `folderAdopted` asks when one is found
  // and the helper is online.
  if (windowFolder.hasFolder) statusPoll.request();
  startTimer(timerIntervalMs);
}

// Runs on an answer about the helper's health. The controls are refreshed whether it is online or
// not, because losing the helper must disable them too; the requests after that need it online.
void CorvalenAudioProcessorEditor::helperAnswered(bool onlineChanged, bool becameOnline) {
  updateConnectionPill();
  cloudButtons.updateRemoteProject();
  // Done on a change alone, unlike the other controls, which are refreshed at each answer.
  if (onlineChanged) ideaSelector.update();
  actionControls.updateSave();
  actionControls.updateRestore();
  actionControls.updateHistory();
  actionControls.updateUpdate();
  cloudButtons.updateSync();

  if (!helperStatus.online()) return;
  if (becameOnline) updateFlow.check();
  accountSession->refresh(false);
  // `true` asks for the cached cloud status, as `cachedCloudStatus` does in `refresh`.
  cloudStatusPoll.request(true);
  windowFolder.requestDetection();
  // Ideas, status and history are asked for here when the helper comes back, since the window may
  // have adopted its folder while it was offline. After that the timer keeps them up to date.
  if (becameOnline && windowFolder.hasFolder) {
    ideasPoll.request();
    statusPoll.request();
    snapshotHistory.request();
  }
}

void CorvalenAudioProcessorEditor::updateConnectionPill() {
  constexpr int width = CorvalenWindowLayout::width, height = CorvalenWindowLayout::height;
  // The layout has one size. If the host has given the window another, it is put back without
  // moving the window.
  if (getWidth() != width || getHeight() != height) setBounds(getX(), getY(), width, height);
  accountChip.update(accountFlow, helperStatus.chipFacts());
  resized();
  repaint();
}

// Makes the window show `folder`: what belonged to the last project is emptied first, then the
// faces and controls are drawn from the empty state, and last the helper is asked for the new
// project. Asking earlier would risk that an answer is wiped by the clearing.
void CorvalenAudioProcessorEditor::folderAdopted(const juce::String& folder, bool moved) {
  // Read before anything is reset, because restoring the saved connection below may change the
  // cloud link this looks at.
  const bool announce = remoteProjectFlow.createdAwaitingFolder || cloudLink.remote.projectId.isNotEmpty();
  // A warning the user has hidden stays hidden when the same folder is adopted again, and may show
  // again for another one.
  if (moved) projectChrome.hiddenNoticeFolder = {};
  projectChrome.noticeMessage = {};
  ideas.clearQuick();
  ideas.minimiseStorageOverheads();
  windowFolder.restoreSavedCloudConnection();
  // The link target was picked for the folder before; keeping it could link the new folder to the
  // wrong remote project.
  remoteProjectFlow.linkTarget.projectId = {};
  remoteProjectFlow.linkTarget.ownerUsername = {};
  remoteProjectFlow.linkTarget.projectSlug = {};
  remoteProjectFlow.projects.clear();
  // Until an answer arrives, `switchView` must say that the status is being checked and not show
  // the rows of the last project.
  projectStatus.loaded = false;
  projectStatus.clear(windowDAW());
  if (viewMode == status) {
    listViews.configureStatusList("Checking project status...", {});
  } else {
    listViews.showHistoryTable();
  }
  updateProjectChrome();
  updateProjectNotice();
  cloudButtons.updateRemoteProject();
  ideaSelector.update();
  actionControls.updateSave();
  cloudButtons.updateSync();
  cloudButtons.updatePull();
  actionControls.updateRestore();
  actionControls.updateHistory();
  // When the helper is offline these requests are left to `helperAnswered`, which makes the same
  // kind of requests once it comes online.
  if (helperStatus.online()) {
    ideasPoll.request();
    cloudStatusPoll.request(false);
    statusPoll.request();
    snapshotHistory.request();
  }
  // Only a remote project this window created waits for this folder; any other pending project
  // belongs to the window that made it.
  if (remoteProjectFlow.createdAwaitingFolder) remoteProjectFlow.claimForFolder(folder, announce);
}

void CorvalenAudioProcessorEditor::showFolderConfirmed() {
  projectChrome.noticeMessage = {};
  updateProjectChrome();
  updateProjectNotice();
  actionControls.updateSave();
}

// Sets the text first, because `updateProjectNotice` decides from the stored message what the
// notice shows.
void CorvalenAudioProcessorEditor::showFolderNotOpenInHost() {
  projectChrome.noticeMessage = corvalenNotOpenInHostText(windowDAW());
  updateProjectNotice();
}

void CorvalenAudioProcessorEditor::showDetectedProject(bool found) {
  updateProjectChrome();
  updateProjectNotice();
  cloudButtons.updateRemoteProject();
  if (found) actionControls.updateSave();
}

void CorvalenAudioProcessorEditor::updateProjectChrome() {
  const auto hint = corvalenSaveToRefreshChangesText(windowDAW());
  // Runs often, so the label is touched only when its text differs; a change by code must not call
  // listeners.
  if (saveHintLabel.getText() != hint) saveHintLabel.setText(hint, juce::dontSendNotification);
  // The layout is done again only when the header reports a change that affects it.
  if (projectChrome.updateHeader()) resized();
}

// Refreshes the notice and, without a project folder, also empties the status list and says to
// save the project first. The history face is left as it is.
void CorvalenAudioProcessorEditor::updateProjectNotice() {
  const bool moved = projectChrome.updateNotice();
  if (audioProcessor.projectFolder.trim().isEmpty() && viewMode == status) {
    listModel.setRows({});
    listModel.setEmptyMessage(corvalenSaveProjectFirstText(windowDAW()));
  }
  if (moved) resized();
}

// Takes the answer of a status request in one of three ways. Success replaces the status; a
// failure after an earlier success keeps the rows already shown; a failure before any success
// empties the list and gives the reason.
void CorvalenAudioProcessorEditor::applyStatusResult(const CorvalenHelperResult& result) {
  if (result.ok) {
    // Remembered before `windowDAW` is read again below, so the header and the status texts
    // already use the DAW this answer names. An answer that names none leaves the remembered one.
    if (result.sourceDaw.trim().isNotEmpty()) audioProcessor.rememberProjectDAW(result.sourceDaw);
    updateProjectChrome();
    projectStatus.apply(result, windowDAW());
    if (viewMode == status) listViews.configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
    actionControls.updateSave();
    cloudButtons.updateSync();
    cloudButtons.updatePull();
    return;
  }
  // One failed poll is no reason to take away a list that was right a moment ago.
  if (projectStatus.loaded) {
    if (viewMode == status) {
      projectStatus.keepAfterFailure();
      listViews.configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
    }
  } else {
    projectStatus.clear(windowDAW());
    if (viewMode == status) {
      listModel.setRows({});
      listModel.setEmptyMessage(CorvalenProjectStatus::loadFailureText(result.message));
    }
  }
  actionControls.updateSave();
  cloudButtons.updatePull();
}

// Every 1500 ms: finishes a DAW restart, follows the shared save reminder preference, looks for
// the host's open project, polls the helper's health and the account, shows a delayed link flash,
// checks for updates every 240th tick, and polls the cloud and project state every second tick
// while the helper is online. It only starts requests and updates controls; their results come
// back through their completions.
void CorvalenAudioProcessorEditor::timerCallback() {
  // A tick may change what the window shows without publishing it; the 100 ms loop checks then.
  webPage.markChanged();
  corvalenPaceWindowPainting();
  if (dawRestart.pending() && dawRestart.reap()) {
    actionControls.updateUpdate();
    publishWebState();
  }

  // Goes one way: the timer hides the reminder when the preference says so but does not bring it
  // back. The visibility test comes first, so the preference is not read again once it is hidden.
  if (saveHintLabel.isVisible() && CorvalenPluginPreferences::saveReminderHidden()) {
    saveHintLabel.setVisible(false);
    hideSaveHintButton.setVisible(false);
    resized();
  }

  windowFolder.followHost();

  healthPoll.request();
  accountSession->snapshot();

  // The link a sync left shows once the sync's own flash had its ticks.
  if (syncFlow.projectLinkTicks >= 1) {
    // Counts down once a tick: with 2 left, this tick makes it 1 and the next makes it 0 and shows
    // the link, about 3 seconds in all.
    --syncFlow.projectLinkTicks;
    if (syncFlow.projectLinkTicks == 0 && syncFlow.projectLink.isNotEmpty()) {
      // Copied before the field is emptied, so the link is shown once and no later tick finds it.
      const auto url = syncFlow.projectLink.trim();
      syncFlow.projectLink = {};
      if (url.isNotEmpty()) flashLine.showProjectLink(url);
    }
  }

  updateFlow.tick();

  if (helperStatus.online()) {
    // The counter is compared before it is raised: 0 fails and becomes 1, then 1 passes and is
    // reset, which gives every second tick. During a sign-in, upload or download the earlier
    // conditions pass first and the account is asked at each tick.
    if (accountFlow.signInPending || syncFlow.inProgress || pullFlow.inProgress || accountPollTicks++ >= 1) {
      accountPollTicks = 0;
      accountSession->refresh(false);
      cloudStatusPoll.request(true);
    }
    if (!helperStatus.online()) return;
  }

  if (helperStatus.online() && windowFolder.hasFolder) {
    // Asked at each tick until a list has arrived; after that other events ask for it.
    if (ideas.isEmpty()) ideasPoll.request();
    // Counts like `accountPollTicks`: the status is asked for every second tick, about every 3
    // seconds.
    if (statusPollTicks++ >= 1) {
      statusPollTicks = 0;
      statusPoll.request();
      // The history is polled only while its table is on show. With a snapshot open, an answer
      // would rebuild the list the user is reading.
      if (viewMode != status && !snapshotHistory.changesShown) snapshotHistory.request();
    }
  }
}

CorvalenAudioProcessorEditor::~CorvalenAudioProcessorEditor() {
  // The processor keeps the note for the next window. No overlay or prompt answer runs while the
  // window goes away; the page goes before the controls it reads, the prompts before the
  // look-and-feel that laid them out.
  webPage.close();
  // The session is shared and may live on; its listener captures this window and must not be
  // called after it is gone.
  accountSession->removeListener(accountListenerId);
  webOverlays.closePrompts();
  listModel.onRowDetails = nullptr;
  ideaSelector.onChange = nullptr;
  // Covers the buttons that were given this listener, so a button added to the window later
  // belongs in `listenedButtons` too.
  for (auto* button : listenedButtons()) button->removeListener(this);
  setLookAndFeel(nullptr);
  stopTimer();
}

// Seen where the page does not cover the window, such as before the browser is on screen.
void CorvalenAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(corvalenColour::background); }

void CorvalenAudioProcessorEditor::resized() {
  // Done before the early return, so the browser follows the window's size even when the cards are
  // missing.
  if (webPage.browser != nullptr) webPage.browser->setBounds(getLocalBounds());
  // The cards and the list may not exist yet when JUCE reports the first size.
  if (headerCard == nullptr || composerCard == nullptr || statusList == nullptr) return;
  // The layout object lives for this one call: it takes references to the parts, places them and
  // is gone. Whether the cloud controls get room is worked out from the current facts each time,
  // so a change of cloud or account state needs a new `resized` to take effect.
  CorvalenWindowLayout({*headerCard, *composerCard, *statusList, accountChip, cloudButtons, historyButton,
                        projectChrome.dawLogo, projectChrome.projectLabel, projectChrome.correctionButton, ideaSelector,
                        projectChrome.noticeLabel, projectChrome.hideNoticeButton, noteCaptionLabel, snapshotNoteEditor,
                        saveHintLabel, hideSaveHintButton, saveSnapshotButton, flashLine, helperStatus.versionLabel,
                        updateButton},
                       corvalenCloudControlsShown(facts()))
      .place();
}

void CorvalenAudioProcessorEditor::parentHierarchyChanged() {
  // The host puts the window on screen: dark at once, before any loop gets to paint it.
  auto* peer = getPeer();
  // There is no peer while the window is off screen, and this is called for other changes of
  // parent as well. Each new native window is filled once, when it is first seen.
  if (peer == nullptr || peer == backgroundFilledPeer) return;
  backgroundFilledPeer = peer;
  corvalenFillWindowBackground(*this, corvalenColour::background);
}

// Sends the work off together with the folder and generation of this moment.
// `resultIsForAnotherProject` compares the same two values, so an answer that arrives after a
// switch can be recognised.
void CorvalenAudioProcessorEditor::runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion,
                                            bool urgent) {
  corvalenRunAsync(services.workQueue(), *this, audioProcessor.projectFolder, projectGeneration, std::move(work),
                   std::move(completion), urgent);
}

// Like `runAsync`, but through the poller, with a key that names the question and an age up to
// which an answer counts as fresh.
void CorvalenAudioProcessorEditor::runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work,
                                           CorvalenHelperCompletion completion) {
  corvalenRunPoll(services.poller(), *this, audioProcessor.projectFolder, projectGeneration, key, maxAgeMs,
                  std::move(work), std::move(completion));
}

bool CorvalenAudioProcessorEditor::resultIsForAnotherProject(const CorvalenHelperResult& result) const {
  return corvalenResultIsForAnotherProject(result, audioProcessor.projectFolder, projectGeneration);
}

// The window as its flows' host: what a flow may read of it and ask of it, and the window's own
// answer to a saved snapshot (its note, change list and cloud state).
juce::String CorvalenAudioProcessorEditor::projectFolder() const { return audioProcessor.projectFolder.trim(); }

int64_t CorvalenAudioProcessorEditor::generation() const { return projectGeneration; }

void CorvalenAudioProcessorEditor::flash(const juce::String& text, CorvalenSeverity severity, bool timed,
                                         const juce::String& summary, bool kept) {
  flashLine.show(text, severity, timed, summary);
  // `keep` acts on the flash now shown, so it has to follow `show`.
  if (kept) flashLine.keep();
}

// Gathers the state of the parts into one value. It is a copy: a flow that waits for an answer
// must ask again afterwards, because its facts do not follow the window.
CorvalenWindowFacts CorvalenAudioProcessorEditor::facts() const {
  CorvalenWindowFacts facts;
  facts.helperOnline = helperStatus.online();
  facts.helperStatusKnown = helperStatus.known();
  facts.hasProjectFolder = windowFolder.hasFolder;
  facts.projectDetectionSettled = windowFolder.detectionSettled();
  facts.statusLoaded = projectStatus.loaded;
  facts.statusRequestInFlight = statusPoll.inFlight;
  facts.projectHasChanges = projectStatus.hasChanges;
  facts.historyShown = viewMode == history;
  facts.ideaActionRunning = ideaFlow.running;
  facts.transferRunning = remoteProjectFlow.requestRunning || syncFlow.inProgress || pullFlow.inProgress;
  // The selection is reported only while the history still holds that snapshot, so a flow does not
  // act on one that has left the list.
  if (snapshotHistory.holds(snapshotHistory.selected)) facts.selectedSnapshot = snapshotHistory.selected;
  facts.snapshotChangesShown = snapshotHistory.changesShown;
  facts.note = snapshotNote;
  facts.ideas = ideas;
  facts.flashRevision = flashLine.revision();
  facts.flashText = flashLine.text();
  facts.cloudState = cloudLink.state;
  facts.cloudStateName = cloudLink.stateName;
  facts.hasRemoteProjectId = cloudLink.remote.projectId.isNotEmpty();
  facts.accountConnected = accountFlow.state == AccountState::connected;
  facts.accountStateConfirmed = accountFlow.stateConfirmed;
  facts.accountSignInPending = accountFlow.signInPending;
  facts.accountUsername = accountFlow.username;
  facts.remoteRequestRunning = remoteProjectFlow.requestRunning;
  facts.uploadRunning = syncFlow.inProgress;
  facts.downloadRunning = pullFlow.inProgress;
  facts.saveRunning = saveFlow.inFlight;
  // The history is read as newest first, so entry 0 is the latest snapshot.
  if (!snapshotHistory.entries.isEmpty()) facts.newestSnapshotNote = snapshotHistory.entries[0].message;
  facts.projectDAW = windowDAW();
  return facts;
}

// The DAW remembered for the project comes first, but only with a folder, since it describes that
// project. Otherwise the plugin's own host is asked, where FL Studio alone is named. The result is
// lower case, or empty when the DAW is not known.
juce::String CorvalenAudioProcessorEditor::windowDAW() const {
  if (audioProcessor.projectFolder.trim().isNotEmpty()) {
    const auto daw = audioProcessor.getProjectDAW().trim().toLowerCase();
    if (daw.isNotEmpty()) return daw;
  }
  return juce::PluginHostType().isFruityLoops() ? juce::String("fl-studio") : juce::String();
}

// A flow does not say what it changed, so every control that can depend on one is refreshed.
void CorvalenAudioProcessorEditor::flowStateChanged() {
  transferStage.show();
  updateConnectionPill();
  cloudButtons.updateRemoteProject();
  cloudButtons.updatePull();
  cloudButtons.updateSync();
  ideaSelector.update();
  actionControls.updateSave();
  actionControls.updateRestore();
  actionControls.updateHistory();
  actionControls.updateUpdate();
  // What a flow changed may show on the page only (the account's picture): the loop sends it.
  webPage.markChanged();
}

// `polls` is a set of bits and each is tested by itself, so `corvalenPoll::ideas |
// corvalenPoll::status` starts two requests. The cloud status has two bits: one asks for a new
// answer, the other accepts the cached one.
void CorvalenAudioProcessorEditor::refresh(int polls) {
  if ((polls & corvalenPoll::ideas) != 0) ideasPoll.request();
  if ((polls & corvalenPoll::cloudStatus) != 0) cloudStatusPoll.request(false);
  if ((polls & corvalenPoll::status) != 0) statusPoll.request();
  if ((polls & corvalenPoll::history) != 0) snapshotHistory.request();
  if ((polls & corvalenPoll::cachedCloudStatus) != 0) cloudStatusPoll.request(true);
}

void CorvalenAudioProcessorEditor::snapshotSaved(const juce::String& shortId) {
  // Keys the page sent before the save finished were typed before it: the save clears them too.
  webPage.applyPendingNote();
  snapshotNote = {};
  // The processor's copy goes too, or the next window would bring back the note of a snapshot that
  // is already saved.
  audioProcessor.pendingSnapshotNote = {};
  // The list shows the clean state at once and does not wait for the next status answer.
  markCurrentStatusClean(shortId);
  cloudLink.markAfterLocalSnapshot();
}

// The folder stays the same when the idea changes, so the generation is what marks answers about
// the former idea as out of date. It is raised last, after the running transfers have been given
// up.
void CorvalenAudioProcessorEditor::ideaSwitched(const juce::String& ideaId) {
  for (auto& idea : ideas) idea.current = idea.id == ideaId;
  if (syncFlow.inProgress || pullFlow.inProgress) {
    syncFlow.abandon();
    pullFlow.abandon();
    transferDisplay.abandon();
    repaint();
  }
  startNewGeneration();
}

void CorvalenAudioProcessorEditor::startNewGeneration() {
  ++projectGeneration;
  // A request under way belongs to the old generation. Clearing its flag lets the next one start
  // without waiting for that answer.
  cloudStatusPoll.inFlight = false;
  // Before the table is drawn, so the history has taken up the new generation when its rows are
  // built.
  snapshotHistory.followProject();
  if (viewMode == history) listViews.showHistoryTable();
}

void CorvalenAudioProcessorEditor::askDialog(const juce::MessageBoxOptions& question, Answer answered) {
  webOverlays.ask(question, std::move(answered));
}

void CorvalenAudioProcessorEditor::askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt,
                                             Answer answered) {
  webOverlays.ask(slot, prompt, std::move(answered));
}

// The anchor is not used: whatever target `options` came with is replaced by the account button.
void CorvalenAudioProcessorEditor::askMenu(CorvalenMenuAnchor, const juce::PopupMenu& menu,
                                           const juce::PopupMenu::Options& options, std::function<void(int)> chosen) {
  webOverlays.askMenu(menu, options.withTargetComponent(&accountChip.button), std::move(chosen));
}

void CorvalenAudioProcessorEditor::chooseFolder(CorvalenChooserSlot slot, const juce::String& title,
                                                const juce::File& initial, int flags, Chosen chosen) {
  folderChoosers.open(slot, title, initial, flags, std::move(chosen));
}

// The returned function holds a pointer to the window and must not be called after the window is
// gone.
CorvalenFlowClock CorvalenAudioProcessorEditor::flowClock() const {
  return [this] { return static_cast<double>(services.clock->nowMs()); };
}

// Called after a save. The stored status is marked clean in either view, so switching back from
// the history shows it, while the list itself is redrawn only on the status face.
void CorvalenAudioProcessorEditor::markCurrentStatusClean(const juce::String& shortId) {
  projectStatus.markClean(shortId, windowDAW());
  if (viewMode == status) listViews.configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
  cloudButtons.updateSync();
  cloudButtons.updatePull();
}

// A click reaches here only for a visible, enabled button (the page's click action checks that);
// each button's part or flow decides whether it does nothing, shows a hint, opens a chooser or
// starts its work.
void CorvalenAudioProcessorEditor::buttonClicked(juce::Button* button) {
  if (button == &saveSnapshotButton) {
    // `click` gives a folder and a note when there is something to save, and nothing otherwise.
    // The save uses those values, not ones read again later.
    if (auto save = saveFlow.click()) saveFlow.save(save->folder, save->note);
  } else if (button == &hideSaveHintButton) {
    actionControls.hideSaveReminder();
  } else if (button == &updateButton) {
    actionControls.updateClicked();
  } else if (button == &projectChrome.correctionButton) {
    projectCorrectionClicked();
  } else if (button == &projectChrome.hideNoticeButton) {
    // Only the warning about an unverified folder can be hidden. The folder is stored, not a flag,
    // so the warning can show again for another project.
    if (projectChrome.showsUnverifiedWarning()) {
      projectChrome.hiddenNoticeFolder = audioProcessor.projectFolder.trim();
      updateProjectChrome();
      updateProjectNotice();
    }
  } else if (button == &cloudButtons.remoteProject) {
    cloudButtons.showRemoteProjectMenu();
  } else if (button == &restoreButton) {
    restoreFlow.click([this](const CorvalenRestoreFlow::Choice& choice) { restoreFlow.restore(choice); });
  } else if (button == &historyButton) {
    // One button for both directions: it leads back to the status from the history table and from
    // an open snapshot, as both count as the history view.
    listViews.switchView(viewMode == history ? status : history);
  } else if (button == &accountChip.button) {
    accountFlow.chipClicked();
  } else if (button == &cloudButtons.sync) {
    cloudButtons.showProjectOptions();
  } else if (button == &cloudButtons.syncMenu) {
    cloudButtons.showSyncMenu();
  } else if (button == &cloudButtons.pull) {
    pullFlow.start();
  } else if (button == &cloudButtons.pullMenu) {
    cloudButtons.showPullMenu();
  } else if (button == &flashLine.actionButton) {
    // The flash has one button with two uses: it cancels a running transfer when the flash offers
    // that, and copies the link otherwise.
    if (flashLine.action() == CorvalenFlashLine::cancelTransfer) {
      cancelFlow.click();
    } else {
      flashLine.copyLinkTo(*services.clipboard);
    }
  }
}

// Opens the chooser in the remembered folder if that still exists, else in the user's home. The
// path is tested for being absolute first, because `juce::File` expects an absolute path.
void CorvalenAudioProcessorEditor::projectCorrectionClicked() {
  const auto remembered = audioProcessor.projectFolder.trim();
  juce::File initial = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered) && juce::File(remembered).isDirectory()) {
    initial = juce::File(remembered);
  }
  chooseFolder(CorvalenChooserSlot::projectFolder, corvalenChooseFolderTitle(windowDAW()), initial,
               CorvalenFolderChoosers::folderFlags, [this](const juce::File& chosen) {
                 // The choice goes through `windowFolder`, which calls back into this window when
                 // it adopts or confirms a folder, so nothing is refreshed here.
                 windowFolder.choose(chosen);
                 folderChoosers.close(CorvalenChooserSlot::projectFolder);
               });
}

// Keeps both copies equal: the window's, which the flows read through `facts`, and the
// processor's, which outlives the window. Save is refreshed because it may depend on the note.
void CorvalenAudioProcessorEditor::setSnapshotNote(const juce::String& text) {
  snapshotNote = text;
  audioProcessor.pendingSnapshotNote = text;
  actionControls.updateSave();
}

// The buttons whose clicks come to `buttonClicked`. It must name each one that got this listener,
// as the destructor uses it to take the listener off.
std::vector<juce::Button*> CorvalenAudioProcessorEditor::listenedButtons() {
  return {&saveSnapshotButton,   &hideSaveHintButton, &updateButton,         &projectChrome.correctionButton,
          &projectChrome.hideNoticeButton, &cloudButtons.remoteProject, &restoreButton, &historyButton,
          &accountChip.button,   &cloudButtons.sync,         &cloudButtons.syncMenu,       &cloudButtons.pull,
          &cloudButtons.pullMenu,       &flashLine.actionButton};
}

// Holds the same controls as `webControls` in another order, with the list first here and last
// there. A new control belongs in both. The list's pointer is null until `makeCards` has run.
std::vector<juce::Component*> CorvalenAudioProcessorEditor::controls() {
  return {statusList.get(),         &ideaSelector,         &projectChrome.dawLogo,
          &projectChrome.projectLabel,            &cloudButtons.remoteProject, &projectChrome.correctionButton,
          &restoreButton,           &historyButton,        &accountChip.button,
          &projectChrome.noticeLabel,      &projectChrome.hideNoticeButton, &noteCaptionLabel,
          &snapshotNoteEditor,      &saveHintLabel,        &hideSaveHintButton,
          &saveSnapshotButton,      &helperStatus.versionLabel,         &updateButton,
          &cloudButtons.sync,              &cloudButtons.syncMenu,       &cloudButtons.pull,
          &cloudButtons.pullMenu,          &flashLine.label,           &flashLine.actionButton};
}

// Built anew at each call from what the parts hold at that moment; nothing is stored here.
juce::var CorvalenAudioProcessorEditor::webState() { return webStateBuilder.build(); }

std::vector<juce::Component*> CorvalenAudioProcessorEditor::webControls() {
  return {&ideaSelector,        &projectChrome.dawLogo,
          &projectChrome.projectLabel,        &cloudButtons.remoteProject,
          &projectChrome.correctionButton, &restoreButton,
          &historyButton,       &accountChip.button,
          &projectChrome.noticeLabel,  &projectChrome.hideNoticeButton,
          &noteCaptionLabel,    &snapshotNoteEditor,
          &saveHintLabel,       &hideSaveHintButton,
          &saveSnapshotButton,  &helperStatus.versionLabel,
          &updateButton,        &cloudButtons.sync,
          &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,      &flashLine.label,
          &flashLine.actionButton,   statusList.get()};
}

// Names the same buttons as `listenedButtons`. One listed here without a listener could be clicked
// on the page with no effect, and one missing here would not be offered for clicks.
std::vector<juce::Button*> CorvalenAudioProcessorEditor::webClickButtons() {
  return {&cloudButtons.remoteProject, &projectChrome.correctionButton, &restoreButton,       &historyButton,
          &accountChip.button,       &projectChrome.hideNoticeButton, &hideSaveHintButton,  &saveSnapshotButton,
          &updateButton,             &cloudButtons.sync,              &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,           &flashLine.actionButton};
}

juce::File CorvalenAudioProcessorEditor::findHelperExecutable() const { return audioProcessor.findHelperExecutable(); }
