// The hand-over of the actions that live in CorvalenEditorWorkflows. The window's polls and flows
// are in plugin/flows/, its cloud flows in plugin/flows/cloud/.
#include "plugin/editor/PluginEditor.h"

void CorvalenAudioProcessorEditor::handleIdeaSelection() { workflows->handleIdeaSelection(*this); }

void CorvalenAudioProcessorEditor::showConnectionInfo() { workflows->showConnectionInfo(*this); }

void CorvalenAudioProcessorEditor::showRemoteProjectMenu() { workflows->showRemoteProjectMenu(*this); }

void CorvalenAudioProcessorEditor::showCloudProjectOptions() { workflows->showCloudProjectOptions(*this); }

void CorvalenAudioProcessorEditor::showCloudSyncMenu() { workflows->showCloudSyncMenu(*this); }

void CorvalenAudioProcessorEditor::startCloudPull() { workflows->startCloudPull(*this); }

void CorvalenAudioProcessorEditor::showCloudPullMenu() { workflows->showCloudPullMenu(*this); }

void CorvalenAudioProcessorEditor::cancelCloudSync() { workflows->cancelCloudSync(*this); }
