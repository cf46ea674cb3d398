#include "plugin/editor/FolderChoosers.h"

static_assert(CorvalenFolderChoosers::folderFlags == 9);

CorvalenFolderChoosers::CorvalenFolderChoosers(juce::Component& window, CorvalenEditorServices& services)
    : window(window), services(services) {}

std::unique_ptr<CorvalenFolderDialog>& CorvalenFolderChoosers::dialog(CorvalenChooserSlot slot) {
  return slot == CorvalenChooserSlot::restore ? restoreDestination
         : slot == CorvalenChooserSlot::cloud ? cloudFolder
                                              : projectFolder;
}

void CorvalenFolderChoosers::open(CorvalenChooserSlot slot, const juce::String& title, const juce::File& initial,
                                  int flags, CorvalenFlowHost::Chosen chosen) {
  auto& slotDialog = dialog(slot);
  slotDialog.reset();
  slotDialog = services.folderChooser->open(
      title, initial, "*", flags,
      [safe = juce::Component::SafePointer<juce::Component>(&window), &slotDialog,
       chosen = std::move(chosen)](const juce::File& folder) {
        if (safe == nullptr) return;
        // The answered dialog goes first (which may destroy this function), so that what the
        // answer starts may open the next chooser in the same slot.
        auto answer = chosen;
        slotDialog.reset();
        if (answer) answer(folder);
      });
}
