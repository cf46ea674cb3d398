// How the window shows the status poll's answer (ProjectStatus.h): in the list while it shows the
// status, and in the controls whose rules read it.
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::applyStatusResult(const CorvalenHelperResult& result) {
  if (result.ok) {
    if (result.sourceDaw.trim().isNotEmpty()) audioProcessor.rememberProjectDAW(result.sourceDaw);
    updateProjectChrome();
    projectStatus.apply(result, windowDAW());
    if (viewMode == status) configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
    updateSaveButton();
    cloudButtons.updateSync();
    cloudButtons.updatePull();
    return;
  }
  if (projectStatus.loaded) {
    if (viewMode == status) {
      projectStatus.keepAfterFailure();
      configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
    }
  } else {
    projectStatus.clear(windowDAW());
    if (viewMode == status) {
      listModel.setRows({});
      listModel.setEmptyMessage(CorvalenProjectStatus::loadFailureText(result.message));
    }
  }
  updateSaveButton();
  cloudButtons.updatePull();
}
