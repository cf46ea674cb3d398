// The window's folder choosers, one slot each for the project folder, a restore's destination and
// a cloud folder. Opening a chooser closes the one open in its slot; an answer runs only while the
// window exists, after its dialog went, so that what it starts may open the slot's next chooser.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "plugin/editor/EditorServices.h"
#include "plugin/flows/FlowHost.h"

class CorvalenFolderChoosers {
 public:
  // juce::FileBrowserComponent's flags for a folder: open mode with folders.
  static constexpr int folderFlags =
      juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

  // `window` guards the answers; the chooser is the services' at the time of opening (a test
  // may swap it).
  CorvalenFolderChoosers(juce::Component& window, CorvalenEditorServices& services);

  void open(CorvalenChooserSlot slot, const juce::String& title, const juce::File& initial, int flags,
            CorvalenFlowHost::Chosen chosen);
  // Closes the slot's dialog without an answer.
  void close(CorvalenChooserSlot slot) { dialog(slot).reset(); }
  // The slot's open dialog, if any.
  std::unique_ptr<CorvalenFolderDialog>& dialog(CorvalenChooserSlot slot);

 private:
  juce::Component& window;
  CorvalenEditorServices& services;
  std::unique_ptr<CorvalenFolderDialog> restoreDestination;
  std::unique_ptr<CorvalenFolderDialog> projectFolder;
  std::unique_ptr<CorvalenFolderDialog> cloudFolder;
};
