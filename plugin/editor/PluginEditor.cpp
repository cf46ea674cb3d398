#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/WindowBackground.h"

#include "plugin/account/AccountSession.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/host/FontWarmUp.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/editor/WindowAtoms.h"
#include "plugin/editor/WindowPaintPacing.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/web/RowDetailsDialog.h"
#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"
#include "plugin/web/WindowColours.h"

namespace {

struct SchemeColour {
  int id;
  juce::Colour colour;
};

const SchemeColour colourScheme[] = {
    {juce::ResizableWindow::backgroundColourId, corvalenColour::background},
    {juce::Label::textColourId, corvalenColour::text},
    {juce::Label::backgroundColourId, juce::Colours::transparentBlack},
    {juce::TextEditor::backgroundColourId, corvalenColour::field},
    {juce::TextEditor::outlineColourId, corvalenColour::outline},
    {juce::TextEditor::focusedOutlineColourId, corvalenColour::teal},
    {juce::TextEditor::textColourId, corvalenColour::text},
    {juce::TextEditor::highlightColourId, corvalenColour::textSelection},
    {juce::TextEditor::highlightedTextColourId, corvalenColour::textHighlighted},
    {juce::CaretComponent::caretColourId, corvalenColour::teal},
    {juce::TextButton::buttonColourId, corvalenColour::control},
    {juce::TextButton::textColourOffId, corvalenColour::text},
    {juce::TextButton::textColourOnId, corvalenColour::text},
    {juce::ComboBox::backgroundColourId, corvalenColour::field},
    {juce::ComboBox::textColourId, corvalenColour::text},
    {juce::ComboBox::outlineColourId, corvalenColour::outline},
    {juce::ComboBox::arrowColourId, corvalenColour::grey},
    {juce::PopupMenu::backgroundColourId, corvalenColour::menu},
    {juce::PopupMenu::textColourId, corvalenColour::text},
    {juce::PopupMenu::highlightedBackgroundColourId, corvalenColour::menuHighlight},
    {juce::PopupMenu::highlightedTextColourId, corvalenColour::textHighlighted},
    {juce::AlertWindow::backgroundColourId, corvalenColour::field},
    {juce::AlertWindow::outlineColourId, corvalenColour::outline},
    {juce::AlertWindow::textColourId, corvalenColour::text},
    {juce::TooltipWindow::backgroundColourId, corvalenColour::control},
    {juce::TooltipWindow::outlineColourId, corvalenColour::outline},
    {juce::TooltipWindow::textColourId, corvalenColour::text},
};

// juce::FileBrowserComponent flags: open mode with folders.
constexpr int chooseFolderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
static_assert(chooseFolderFlags == 9);

void setProperties(juce::Component& component,
                   std::initializer_list<std::pair<const char*, juce::var>> properties) {
  for (const auto& [name, value] : properties) component.getProperties().set(name, value);
}

}  // namespace

CorvalenAudioProcessorEditor::CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor,
                                                           std::shared_ptr<CorvalenAccountSession> session)
    : CorvalenAudioProcessorEditor(processor, std::move(session), corvalenPlatformEditorServices()) {}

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
      accountSession(std::move(session)),
      webPage(flashLine, *services.clipboard,
              {[this] { return webState(); },
               [this](const juce::String& note) {
                 if (snapshotNoteEditor.isEnabled()) setSnapshotNote(note);
               },
               [this](const juce::String& name, const juce::var& action) { return webActions.apply(name, action); },
               [this] { return accountFlow.avatar; }, [this] { return audioProcessor.projectFolder; },
               [this] { return projectGeneration; }}),
      webStateBuilder(*this,
                      {*this, [this] { return webControls(); },
                       [this] {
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
  listViews.setUp();
  chooseInitialProjectFolder();
  followAccountSession();
  restoreSavedCloudConnection();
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

void CorvalenAudioProcessorEditor::installLookAndFeel() {
  lookAndFeel = std::make_unique<CorvalenLookAndFeel>();
  for (const auto& colour : colourScheme) lookAndFeel->setColour(colour.id, colour.colour);
  setLookAndFeel(lookAndFeel.get());
}

// The header and composer cards and the status list the controls sit on.
void CorvalenAudioProcessorEditor::makeCards() {
  headerCard = std::make_unique<CardComponent>();
  composerCard = std::make_unique<CardComponent>();
  statusList = std::make_unique<StatusListComponent>(listModel);
  addAndMakeVisible(*headerCard);
  addAndMakeVisible(*composerCard);
  addAndMakeVisible(*statusList);
}

// The idea selector, the project's logo, name and folder buttons, Restore, History, the account chip.
void CorvalenAudioProcessorEditor::makeProjectControls() {
  ideaSelector.setTextWhenNothingSelected("Idea");
  ideaSelector.getProperties().set("leadingIcon", "git-branch");
  ideaSelector.setTooltip("Current idea");
  ideaSelector.onChange = [this] { ideaSelectionChanged(); };
  composerCard->addAndMakeVisible(ideaSelector);

  dawLogo.setImagePlacement(juce::RectanglePlacement(juce::RectanglePlacement::centred |
                                                     juce::RectanglePlacement::onlyReduceInSize));
  dawLogo.setInterceptsMouseClicks(false, false);
  dawLogo.setComponentID("project-daw-logo");
  headerCard->addAndMakeVisible(dawLogo);

  corvalenSetUpLabel(projectLabel, "No saved project", 13.0f, 500.0f, corvalenColour::grey, false);
  projectLabel.setMinimumHorizontalScale(0.6f);
  projectLabel.setBorderSize(juce::BorderSize<int>(0, 0, 0, 8));
  headerCard->addAndMakeVisible(projectLabel);

  cloudButtons.remoteProject.addListener(this);
  headerCard->addAndMakeVisible(cloudButtons.remoteProject);

  projectCorrectionButton.setButtonText("Wrong folder?");
  setProperties(projectCorrectionButton, {{"variant", "footer-update"}, {"leadingIcon", "folder"}});
  projectCorrectionButton.setTooltip("Choose the Ableton Project folder currently open.");
  projectCorrectionButton.addListener(this);
  headerCard->addAndMakeVisible(projectCorrectionButton);

  restoreButton.setButtonText("Restore");
  setProperties(restoreButton, {{"variant", "ghost"}, {"pill", true}, {"leadingIcon", "rotate-ccw"}});
  restoreButton.addListener(this);
  statusList->setHeaderButton(&restoreButton);
  statusList->resized();

  historyButton.setButtonText({});
  setProperties(historyButton, {{"variant", "ghost"}, {"iconOnly", "history"}});
  historyButton.setTooltip("History");
  historyButton.addListener(this);
  headerCard->addAndMakeVisible(historyButton);

  accountChip.button.addListener(this);
  headerCard->addAndMakeVisible(accountChip.button);
}

// The project notice, the snapshot message and its save controls, the version and the update button.
void CorvalenAudioProcessorEditor::makeComposerControls() {
  corvalenSetUpLabel(projectNoticeLabel, {}, 11.5f, 400.0f, corvalenColour::grey, false);
  projectNoticeLabel.setMinimumHorizontalScale(0.72f);
  composerCard->addAndMakeVisible(projectNoticeLabel);

  hideProjectNoticeButton.setButtonText("Hide");
  hideProjectNoticeButton.getProperties().set("variant", "footer-update");
  hideProjectNoticeButton.setTooltip("Hide this warning for the selected project folder.");
  hideProjectNoticeButton.addListener(this);
  composerCard->addAndMakeVisible(hideProjectNoticeButton);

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
  snapshotNote = audioProcessor.pendingSnapshotNote;
  snapshotNoteEditor.setTextToShowWhenEmpty("e.g. tightened the drop, swapped pad sample...", corvalenColour::muted);
  composerCard->addAndMakeVisible(snapshotNoteEditor);

  corvalenSetUpLabel(saveHintLabel, "Save in Ableton to refresh changes.", 11.0f, 400.0f, corvalenColour::muted, true);
  composerCard->addAndMakeVisible(saveHintLabel);

  hideSaveHintButton.setButtonText("Don't show again");
  hideSaveHintButton.getProperties().set("variant", "footer-update");
  hideSaveHintButton.setTooltip("Don't show again in any Pelmo instance.");
  hideSaveHintButton.addListener(this);
  composerCard->addAndMakeVisible(hideSaveHintButton);

  const bool reminderHidden = CorvalenPluginPreferences::saveReminderHidden();
  saveHintLabel.setVisible(!reminderHidden);
  hideSaveHintButton.setVisible(!reminderHidden);

  saveSnapshotButton.setButtonText("Save snapshot");
  setProperties(saveSnapshotButton, {{"variant", "primary"}, {"leadingIcon", "plus"}});
  saveSnapshotButton.setEnabled(false);
  saveSnapshotButton.addListener(this);
  composerCard->addAndMakeVisible(saveSnapshotButton);

  corvalenSetUpLabel(versionLabel, juce::String("v") + corvalenPluginVersion, 10.5f, 500.0f, corvalenColour::muted, false);
  composerCard->addAndMakeVisible(versionLabel);

  updateButton.setButtonText("Update available");
  setProperties(updateButton, {{"variant", "footer-update"}, {"leadingIcon", "rocket"}});
  updateButton.setEnabled(false);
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

void CorvalenAudioProcessorEditor::assignComponentIds() {
  snapshotNoteEditor.setComponentID("snapshot-note");
  saveSnapshotButton.setComponentID("save-snapshot");
  statusList->setComponentID("status-list");
  ideaSelector.setComponentID("idea-selector");
  restoreButton.setComponentID("restore");
  historyButton.setComponentID("history");
  projectLabel.setComponentID("project-label");
  cloudButtons.remoteProject.setComponentID("remote-project");
  accountChip.button.setComponentID("account");
  cloudButtons.sync.setComponentID("sync");
  cloudButtons.syncMenu.setComponentID("sync-menu");
  cloudButtons.pull.setComponentID("pull");
  cloudButtons.pullMenu.setComponentID("pull-menu");
  projectCorrectionButton.setComponentID("project-correction");
  updateButton.setComponentID("update");
  flashLine.label.setComponentID("flash");
  versionLabel.setComponentID("version");
}

// The account flow takes the session's state now and at every change.
void CorvalenAudioProcessorEditor::followAccountSession() {
  accountFlow.apply(accountSession->snapshot());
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
  updateIdeaSelector();
  updateHistoryButton();
  updateSaveButton();
  updateRestoreButton();
  updateUpdateButton();
  cloudButtons.updateSync();
  cloudButtons.updatePull();
}

// Sizes the window, makes the browser and starts loading the page.
void CorvalenAudioProcessorEditor::openWebPage() {
  setSize(editorWidth, editorHeight);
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
    if (container->getParentComponent() == this) removeChildComponent(container);
  }
  projectNoticeLabel.setComponentID("project-notice");
  hideProjectNoticeButton.setComponentID("hide-project-notice");
  noteCaptionLabel.setComponentID("note-caption");
  saveHintLabel.setComponentID("save-hint");
  hideSaveHintButton.setComponentID("hide-save-hint");
  flashLine.actionButton.setComponentID("flash-copy");

  // The status list belongs to the editor, so this pointer never outlives it.
  listModel.onRowDetails = [this](const juce::String& title, const juce::String& message,
                                    const CorvalenListRow& row) {
    webPage.overlays.present(pelmo::rowDetailsOverlay(title, message, row.detailContext, row.automation), {});
  };

  webPage.open();
  addAndMakeVisible(*webPage.browser);
  webPage.browser->toFront(false);
}

// The first update check, health and status requests, and the window's timer.
void CorvalenAudioProcessorEditor::startPolling() {
  updateFlow.check();
  requestHealth();
  if (hasProjectFolder) requestStatus();
  startTimer(timerIntervalMs);
}

void CorvalenAudioProcessorEditor::chooseInitialProjectFolder() {
  const auto remembered = audioProcessor.projectFolder.trim();
  const auto hostFolder = detectHostProjectFolderPath(services.host->documents()).trim();
  hasProjectFolder = false;
  projectFolderTrust = noProjectFolder;
  const auto handoff = takeOpenProjectHandoff(services.perUserFile("ableton-open-handoff.json"),
                                              services.clock->nowMs(), audioProcessor.instanceId,
                                              audioProcessor.madeAtMs, hostFolder, remembered);
  const auto confirmedFolder = handoff.isNotEmpty() ? handoff : hostFolder;
  if (confirmedFolder.isNotEmpty()) {
    hostProjectFound = true;
    hostProjectFolder = confirmedFolder;
    if (!sameFolder(confirmedFolder, remembered)) audioProcessor.setProjectFolder(confirmedFolder);
    projectFolderTrust = confirmed;
    hasProjectFolder = true;
  } else if (remembered.isNotEmpty()) {
    projectFolderTrust = unverified;
    hasProjectFolder = true;
  }
}

CorvalenAudioProcessorEditor::~CorvalenAudioProcessorEditor() {
  // The processor keeps the note for the next window. No overlay or prompt answer runs while the
  // window goes away; the page goes before the controls it reads, the prompts before the
  // look-and-feel that laid them out.
  webPage.close();
  accountSession->removeListener(accountListenerId);
  cloudDialog.reset();
  ideaDialog.reset();
  listModel.onRowDetails = nullptr;
  ideaSelector.onChange = nullptr;
  for (auto* button : listenedButtons()) button->removeListener(this);
  setLookAndFeel(nullptr);
  stopTimer();
}

void CorvalenAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(corvalenColour::background); }

void CorvalenAudioProcessorEditor::parentHierarchyChanged() {
  // The host puts the window on screen: dark at once, before any loop gets to paint it.
  auto* peer = getPeer();
  if (peer == nullptr || peer == backgroundFilledPeer) return;
  backgroundFilledPeer = peer;
  corvalenFillWindowBackground(*this, corvalenColour::background);
}

void CorvalenAudioProcessorEditor::runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion,
                                            bool urgent) {
  corvalenRunAsync(services.workQueue(), *this, audioProcessor.projectFolder, projectGeneration, std::move(work),
                   std::move(completion), urgent);
}

void CorvalenAudioProcessorEditor::runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work,
                                           CorvalenHelperCompletion completion) {
  corvalenRunPoll(services.poller(), *this, audioProcessor.projectFolder, projectGeneration, key, maxAgeMs,
                  std::move(work), std::move(completion));
}

bool CorvalenAudioProcessorEditor::resultIsForAnotherProject(const CorvalenHelperResult& result) const {
  return corvalenResultIsForAnotherProject(result, audioProcessor.projectFolder, projectGeneration);
}

// A click reaches here only for a visible, enabled button (the page's click action checks that);
// each button's part or flow decides whether it does nothing, shows a hint, opens a chooser or
// starts its work.
void CorvalenAudioProcessorEditor::buttonClicked(juce::Button* button) {
  if (button == &saveSnapshotButton) {
    if (auto save = saveFlow.click()) saveFlow.save(save->folder, save->note);
  } else if (button == &hideSaveHintButton) {
    actionControls.hideSaveReminder();
  } else if (button == &updateButton) {
    actionControls.updateClicked();
  } else if (button == &projectCorrectionButton) {
    projectCorrectionClicked();
  } else if (button == &hideProjectNoticeButton) {
    if (shouldShowUnverifiedProjectWarning()) {
      hiddenProjectNoticeFolder = audioProcessor.projectFolder.trim();
      updateProjectChrome();
      updateProjectNotice();
    }
  } else if (button == &cloudButtons.remoteProject) {
    cloudButtons.showRemoteProjectMenu();
  } else if (button == &restoreButton) {
    restoreFlow.click([this](const CorvalenRestoreFlow::Choice& choice) { restoreFlow.restore(choice); });
  } else if (button == &historyButton) {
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
    if (flashLine.action() == CorvalenFlashLine::cancelTransfer) {
      cancelFlow.click();
    } else {
      flashLine.copyLinkTo(*services.clipboard);
    }
  }
}

void CorvalenAudioProcessorEditor::projectCorrectionClicked() {
  const auto remembered = audioProcessor.projectFolder.trim();
  juce::File initial = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered) && juce::File(remembered).isDirectory()) {
    initial = juce::File(remembered);
  }
  chooseFolder(CorvalenChooserSlot::projectFolder, corvalenChooseFolderTitle(windowDAW()), initial,
               chooseFolderFlags, [this](const juce::File& chosen) { chooseProjectFolder(chosen); });
}

void CorvalenAudioProcessorEditor::setSnapshotNote(const juce::String& text) {
  snapshotNote = text;
  audioProcessor.pendingSnapshotNote = text;
  updateSaveButton();
}

std::vector<juce::Button*> CorvalenAudioProcessorEditor::listenedButtons() {
  return {&saveSnapshotButton,   &hideSaveHintButton, &updateButton,         &projectCorrectionButton,
          &hideProjectNoticeButton, &cloudButtons.remoteProject, &restoreButton, &historyButton,
          &accountChip.button,   &cloudButtons.sync,         &cloudButtons.syncMenu,       &cloudButtons.pull,
          &cloudButtons.pullMenu,       &flashLine.actionButton};
}

std::vector<juce::Component*> CorvalenAudioProcessorEditor::controls() {
  return {statusList.get(),         &ideaSelector,         &dawLogo,
          &projectLabel,            &cloudButtons.remoteProject, &projectCorrectionButton,
          &restoreButton,           &historyButton,        &accountChip.button,
          &projectNoticeLabel,      &hideProjectNoticeButton, &noteCaptionLabel,
          &snapshotNoteEditor,      &saveHintLabel,        &hideSaveHintButton,
          &saveSnapshotButton,      &versionLabel,         &updateButton,
          &cloudButtons.sync,              &cloudButtons.syncMenu,       &cloudButtons.pull,
          &cloudButtons.pullMenu,          &flashLine.label,           &flashLine.actionButton};
}

juce::var CorvalenAudioProcessorEditor::webState() { return webStateBuilder.build(); }

void CorvalenAudioProcessorEditor::showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                               std::function<void(int)> callback) {
  pelmo::showWebMenu(webPage.overlays, *this, menu, options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWebMessage(const juce::MessageBoxOptions& options,
                                                  std::function<void(int)> callback) {
  pelmo::showWebMessage(webPage.overlays, *this, statusList.get(), options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot,
                                                     const pelmo::ConfirmDialogSpec& spec,
                                                     std::function<void(int, juce::String)> callback) {
  pelmo::showConfirmDialog(*this, webPage.overlays, slot, spec, std::move(callback));
}

std::vector<juce::Component*> CorvalenAudioProcessorEditor::webControls() {
  return {&ideaSelector,        &dawLogo,
          &projectLabel,        &cloudButtons.remoteProject,
          &projectCorrectionButton, &restoreButton,
          &historyButton,       &accountChip.button,
          &projectNoticeLabel,  &hideProjectNoticeButton,
          &noteCaptionLabel,    &snapshotNoteEditor,
          &saveHintLabel,       &hideSaveHintButton,
          &saveSnapshotButton,  &versionLabel,
          &updateButton,        &cloudButtons.sync,
          &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,      &flashLine.label,
          &flashLine.actionButton,   statusList.get()};
}

std::vector<juce::Button*> CorvalenAudioProcessorEditor::webClickButtons() {
  return {&cloudButtons.remoteProject, &projectCorrectionButton, &restoreButton,       &historyButton,
          &accountChip.button,       &hideProjectNoticeButton, &hideSaveHintButton,  &saveSnapshotButton,
          &updateButton,             &cloudButtons.sync,              &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,           &flashLine.actionButton};
}

juce::File CorvalenAudioProcessorEditor::findHelperExecutable() const { return audioProcessor.findHelperExecutable(); }
