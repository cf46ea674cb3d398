// The remote-project button: the account's remote projects as a menu below "Create new remote
// project...". Choosing one links the project folder to it, or, while the window knows no project
// folder, opens it on this computer.
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/helper/HelperClient.h"

namespace {

constexpr int createItem = 1;
// Project rows take their list index plus this base, so ids 1000, 1001, 1002 stand for projects 0,
// 1, 2, and choose() subtracts it again. It must stay above createItem, and no row may use 0,
// which JUCE returns when a menu is dismissed.
constexpr int firstProjectItem = 1000;
// Also compared with the flash on screen when the list arrives, so open() must show exactly this
// text.
const char* const loadingText = "Loading remote projects...";

juce::String projectDescription(const CorvalenCloudProject& project) {
  if (project.ownerUsername.isEmpty() && project.projectSlug.isEmpty()) return {};
  return project.projectSlug.isEmpty() ? project.ownerUsername : project.ownerUsername + "/" + project.projectSlug;
}

}  // namespace

juce::String corvalenCloudProjectLabel(const CorvalenCloudProject& project) {
  if (project.projectName.isNotEmpty()) return project.projectName;
  if (project.projectSlug.isNotEmpty()) return project.projectSlug;
  return "Remote project";
}

// Ids decide as soon as either side has one: a remote with an id never matches a project without
// one, even when owner and slug agree. Owner and slug are compared only when both ids are missing.
bool corvalenIsLinkedCloudProject(const CorvalenCloudRemote& remote, const CorvalenCloudProject& project) {
  if (remote.projectId.isNotEmpty() || project.projectId.isNotEmpty()) return remote.projectId == project.projectId;
  return remote.ownerUsername == project.ownerUsername && remote.projectSlug == project.projectSlug;
}

CorvalenRemoteProjectFlow::CorvalenRemoteProjectFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud,
                                                     CorvalenCloudLink& link, CorvalenSyncFlow& sync,
                                                     CorvalenPullFlow& pull)
    : claimToken(corvalenSecureRandomHex(16)), host(host), cloud(cloud), cloudLink(link), sync(sync), pull(pull) {}

bool CorvalenRemoteProjectFlow::hasKnownFolder() const {
  return host.facts().hasProjectFolder && host.projectFolder().isNotEmpty();
}

// Keeps the callback and calls it once the list has loaded; on a failed load only the error flash
// appears. An offline helper is reported before the account is looked at, and a missing account
// leads to sign-in instead of a request.
void CorvalenRemoteProjectFlow::open(ShowMenu show) {
  const auto facts = host.facts();
  if (!facts.helperOnline) {
    host.flash("Pelmo is offline.", CorvalenSeverity::neutral, true, {});
    return;
  }
  if (!facts.accountConnected) {
    cloud.signIn();
    return;
  }
  if (requestRunning || sync.inProgress || pull.inProgress || facts.ideaActionRunning) return;
  showMenu = std::move(show);
  requestRunning = true;
  host.flash(loadingText, CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  CorvalenCloudRequest request{"/cloud/projects", {}, 10000, false};
  request.method = "GET";
  cloud.send(request, [this](const CorvalenHelperResult& reply) {
    // Cleared ahead of the failure check, so a failed load does not block the next open().
    requestRunning = false;
    if (!reply.ok) {
      host.flash(reply.message, CorvalenSeverity::error, false, "Could not load remote projects.");
      host.flowStateChanged();
      return;
    }
    // Used later by chooseOpenParent() as the folder chooser's starting point.
    suggestedParent = reply.suggestedParent;
    projects = reply.projects;
    // A flash that replaced the loading one while the list loaded stays.
    if (host.facts().flashText == loadingText) host.flash({}, CorvalenSeverity::neutral, true, {});
    host.flowStateChanged();
    if (showMenu) showMenu(menu());
  });
}

juce::PopupMenu CorvalenRemoteProjectFlow::menu() const {
  juce::PopupMenu menu;
  menu.addItem(createItem, "Create new remote project...", true, false);
  menu.addSeparator();
  if (projects.isEmpty()) {
    // Shares the id of the first project but is disabled; were it chosen anyway, choose() would
    // drop it, since index 0 is outside an empty list.
    menu.addItem(firstProjectItem, "No remote projects yet", false, false);
    return menu;
  }
  menu.addSectionHeader("Remote projects");
  for (int i = 0; i < projects.size(); ++i) {
    juce::PopupMenu::Item item(corvalenCloudProjectLabel(projects[i]));
    item.itemID = firstProjectItem + i;
    item.shortcutKeyDescription = projectDescription(projects[i]);
    item.isTicked = corvalenIsLinkedCloudProject(cloudLink.remote, projects[i]);
    menu.addItem(std::move(item));
  }
  return menu;
}

// Runs the chosen row: an already linked project only gets a flash, a known project folder is
// linked, and without one the project is opened, from its remembered local folder if it has one
// and otherwise under a parent the producer picks.
void CorvalenRemoteProjectFlow::choose(int item) {
  if (item == 0) return;
  if (item == createItem) {
    promptCreate();
    return;
  }
  // The list as it is now: a folder change may have emptied it while the menu was open.
  const int index = item - firstProjectItem;
  if (index < 0 || index >= projects.size()) return;
  const auto project = projects[index];
  if (corvalenIsLinkedCloudProject(cloudLink.remote, project)) {
    host.flash("Already connected to that remote project.", CorvalenSeverity::neutral, true, {});
  } else if (hasKnownFolder()) {
    link(project);
  } else if (project.localProjectRoot.trim().isEmpty()) {
    chooseOpenParent(project);
  } else {
    openKnownLocal(project);
  }
}
