// The window's one visible child, the page (WebPage.h), put over the controls it draws; and the
// menus and dialogs the window shows on it as overlays.
#include "plugin/editor/PluginEditor.h"

#include "plugin/web/RowDetailsDialog.h"
#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"

// Leaves the browser as the visible face of the window. The cards and the list leave the component
// tree but stay alive as the editor's members, since the web state still reads their positions and
// values.
void CorvalenAudioProcessorEditor::initialiseWebUI() {
  // The casts give the three pointers one common type, which the braced list needs.
  for (juce::Component* container : {static_cast<juce::Component*>(headerCard.get()),
                                     static_cast<juce::Component*>(composerCard.get()),
                                     static_cast<juce::Component*>(statusList.get())}) {
    // The parent is checked first, so a container that is not a child of the editor is left alone.
    // Removing does not delete it.
    if (container->getParentComponent() == this) removeChildComponent(container);
  }
  // These ids are the names under which the controls appear in the web state, so a change here
  // must be matched in the page.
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

  // Must come before the next line, which dereferences the browser.
  webPage.open();
  addAndMakeVisible(*webPage.browser);
  webPage.browser->toFront(false);
}

void CorvalenAudioProcessorEditor::showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                               std::function<void(int)> callback) {
  pelmo::showWebMenu(webPage.overlays, *this, menu, options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWebMessage(const juce::MessageBoxOptions& options,
                                                  std::function<void(int)> callback) {
  pelmo::showWebMessage(webPage.overlays, *this, statusList.get(), options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWarning(const juce::String& title, const juce::String& message) {
  pelmo::showWarning(webPage.overlays, *this, title, message);
}

// The slot belongs to the caller and is passed by reference, so it must outlive the call. The
// callback receives a number and a text.
void CorvalenAudioProcessorEditor::showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot,
                                                     const pelmo::ConfirmDialogSpec& spec,
                                                     std::function<void(int, juce::String)> callback) {
  pelmo::showConfirmDialog(*this, webPage.overlays, slot, spec, std::move(callback));
}
