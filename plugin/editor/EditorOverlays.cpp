// The editor's menus, prompts and message boxes: each is laid out by JUCE as a native one would
// be and shown by the page as an overlay of the window (plugin/web).
#include "plugin/editor/PluginEditor.h"
#include "plugin/web/WebMenuOverlay.h"
#include "plugin/web/WebMessageDialog.h"

void CorvalenAudioProcessorEditor::showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot,
                                                     const pelmo::ConfirmDialogSpec& spec,
                                                     std::function<void(int, juce::String)> callback) {
  pelmo::showConfirmDialog(*this, webOverlays, slot, spec, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWarning(const juce::String& title, const juce::String& message) {
  pelmo::showWarning(webOverlays, *this, title, message);
}

void CorvalenAudioProcessorEditor::showWebMessage(const juce::MessageBoxOptions& options,
                                                  std::function<void(int)> callback) {
  pelmo::showWebMessage(webOverlays, *this, statusList.get(), options, std::move(callback));
}

void CorvalenAudioProcessorEditor::showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                               std::function<void(int)> callback) {
  pelmo::showWebMenu(webOverlays, *this, menu, options, std::move(callback));
}
