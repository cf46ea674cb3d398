// The remote-project button: the account's remote projects as a menu below "Create new remote
// project...". Choosing one links the project folder to it, or, while the window knows no project
// folder, opens it on this computer.
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

constexpr int createItem = 1;
constexpr int firstProjectItem = 1000;
const char* const loadingText = "Loading remote projects...";

juce::String projectDescription(const CorvalenCloudProject& project) {
  if (project.ownerUsername.isEmpty() && project.projectSlug.isEmpty()) return {};
  return project.projectSlug.isEmpty() ? project.ownerUsername : project.ownerUsername + "/" + project.projectSlug;
}

void handleRemoteProjectChoice(CorvalenAudioProcessorEditor& editor, int result) {
  if (result == 0) return;
  if (result == createItem) {
    editor.promptCreateCloudProject();
    return;
  }
  // The list as it is now: a folder change may have emptied it while the menu was open.
  const int index = result - firstProjectItem;
  if (index < 0 || index >= editor.cloudProjects.size()) return;
  const auto project = editor.cloudProjects[index];
  if (corvalenIsLinkedCloudProject(editor.cloudRemote, project)) {
    editor.setFlashMessage("Already connected to that remote project.", corvalenCloudColours::grey, true, {});
  } else if (editor.hasProjectFolder && editor.audioProcessor.projectFolder.trim().isNotEmpty()) {
    editor.beginLinkCloudProject(project, false);
  } else if (project.localProjectRoot.trim().isEmpty()) {
    editor.chooseCloudOpenParentFolder(project);
  } else {
    editor.openKnownLocalCloudProject(project);
  }
}

}  // namespace

juce::String corvalenCloudProjectLabel(const CorvalenCloudProject& project) {
  if (project.projectName.isNotEmpty()) return project.projectName;
  if (project.projectSlug.isNotEmpty()) return project.projectSlug;
  return "Remote project";
}

bool corvalenIsLinkedCloudProject(const CorvalenCloudRemote& remote, const CorvalenCloudProject& project) {
  if (remote.projectId.isNotEmpty() || project.projectId.isNotEmpty()) return remote.projectId == project.projectId;
  return remote.ownerUsername == project.ownerUsername && remote.projectSlug == project.projectSlug;
}

void corvalenShowRemoteProjectMenu(CorvalenAudioProcessorEditor& editor) {
  if (!editor.helperOnline) {
    editor.setFlashMessage("Pelmo is offline.", corvalenCloudColours::grey, true, {});
    return;
  }
  if (editor.accountFlow.state != AccountState::connected) {
    editor.accountFlow.connect();
    return;
  }
  if (editor.cloudProjectRequestInFlight || editor.syncFlow.inProgress || editor.pullFlow.inProgress ||
      editor.ideaFlow.running) {
    return;
  }
  editor.cloudProjectRequestInFlight = true;
  editor.setFlashMessage(loadingText, corvalenCloudColours::amber, false, {});
  editor.updateSyncButton();
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(&editor);
  CorvalenCloudRequest request{"/cloud/projects", {}, 10000, false};
  request.method = "GET";
  editor.sendCloudRequest(request, [safe](const CorvalenHelperResult& result) {
    auto* self = safe.getComponent();
    if (self == nullptr) return;
    self->cloudProjectRequestInFlight = false;
    if (!result.ok) {
      self->setFlashMessage(result.message, corvalenCloudColours::red, false, "Could not load remote projects.");
      self->updateSyncButton();
      return;
    }
    self->suggestedCloudParent = result.suggestedParent;
    self->cloudProjects = result.projects;
    if (self->flashLabel.getText() == loadingText) {
      self->setFlashMessage({}, corvalenCloudColours::grey, true, {});
    }
    self->showRemoteProjectMenuForProjects(self->cloudProjects);
  });
}

void CorvalenAudioProcessorEditor::showRemoteProjectMenuForProjects(const juce::Array<CorvalenCloudProject>& projects) {
  juce::PopupMenu menu;
  menu.addItem(createItem, "Create new remote project...", true, false);
  menu.addSeparator();
  if (projects.isEmpty()) {
    menu.addItem(firstProjectItem, "No remote projects yet", false, false);
  } else {
    menu.addSectionHeader("Remote projects");
    for (int i = 0; i < projects.size(); ++i) {
      juce::PopupMenu::Item item(corvalenCloudProjectLabel(projects[i]));
      item.itemID = firstProjectItem + i;
      item.shortcutKeyDescription = projectDescription(projects[i]);
      item.isTicked = corvalenIsLinkedCloudProject(cloudRemote, projects[i]);
      menu.addItem(std::move(item));
    }
  }
  updateSyncButton();
  corvalenShowCloudMenu(*this, menu, remoteProjectButton.get(), 360, handleRemoteProjectChoice);
}
