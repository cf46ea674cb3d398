#include "plugin/flows/cloud/RemoteProjectFlow.h"

#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/runtime/SameFolder.h"
#include "plugin/runtime/UserTextIsolation.h"

// The remote-project button: the account's remote projects as a menu below "Create new remote
// project...". Choosing one links the project folder to it, or, while the window knows no project
// folder, opens it on this computer.

namespace {

constexpr int createItem = 1;
constexpr int firstProjectItem = 1000;
const char* const loadingText = "Loading remote projects...";

juce::String projectDescription(const CorvalenCloudProject& project) {
  if (project.ownerUsername.isEmpty() && project.projectSlug.isEmpty()) return {};
  return project.projectSlug.isEmpty() ? project.ownerUsername : project.ownerUsername + "/" + project.projectSlug;
}

}  // namespace

CorvalenRemoteProjectFlow::CorvalenRemoteProjectFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud,
                                                     CorvalenCloudLink& link, CorvalenSyncFlow& sync,
                                                     CorvalenPullFlow& pull)
    : claimToken(corvalenSecureRandomHex(16)), host(host), cloud(cloud), cloudLink(link), sync(sync), pull(pull) {}

bool CorvalenRemoteProjectFlow::hasKnownFolder() const {
  return host.facts().hasProjectFolder && host.projectFolder().isNotEmpty();
}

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
    requestRunning = false;
    if (!reply.ok) {
      host.flash(reply.message, CorvalenSeverity::error, false, "Could not load remote projects.");
      host.flowStateChanged();
      return;
    }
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

// Creating a private remote project for the open DAW project, named in a prompt, and starting its
// first sync. Created before the project has a folder, it waits in the helper for this window to
// claim it once a folder is known.

void CorvalenRemoteProjectFlow::promptCreate() {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Create remote project";
  spec.message = hasKnownFolder()
                     ? juce::String("Pelmo will create a private remote project and link this DAW project to it.")
                     : "Pelmo will create a private remote project. " + corvalenSaveToStartSyncingText(host.facts().projectDAW);
  spec.cancelText = "Cancel";
  spec.confirmText = "Create";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  spec.fieldName = "projectName";
  spec.fieldValue = projectNameFromPath(host.projectFolder());
  spec.fieldLabel = "Project name";
  spec.presentation = "create-remote";
  // The name goes to the helper as typed; it trims it and names an unnamed project itself.
  spec.trimFieldText = false;
  host.askDialog(CorvalenPromptSlot::cloud, spec, [this](int result, const juce::String& name) {
    if (result != 1) {
      host.flash("Cloud project creation cancelled.", CorvalenSeverity::neutral, true, {});
      return;
    }
    requestRunning = true;
    host.flash("Creating remote project...", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    cloud.send(
        {"/cloud/projects/create", makeCreateCloudProjectPayload(host.projectFolder(), name, claimToken), 30000, false},
        [this](const CorvalenHelperResult& reply) { finishCreate(reply); });
  });
}

void CorvalenRemoteProjectFlow::finishCreate(const CorvalenHelperResult& reply) {
  requestRunning = false;
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (!reply.ok) {
    host.flash(reply.message, CorvalenSeverity::error, false, "Could not create a remote project.");
    host.flowStateChanged();
    return;
  }
  // The folder known now decides, not the one sent: the host may have saved the project meanwhile.
  if (hasKnownFolder()) {
    host.flash("Remote project created. Syncing...", CorvalenSeverity::warning, false, {});
    sync.start();
    host.flowStateChanged();
    return;
  }
  createdAwaitingFolder = true;
  host.flash("Remote project created. " + corvalenSaveToStartSyncingText(host.facts().projectDAW),
             CorvalenSeverity::success, false, {});
  host.flowStateChanged();
}

// Linking the project folder to a remote project chosen from the menu. The helper refuses a
// remote project that does not belong with the local one; the producer then creates a new remote
// project, links anyway, or cancels.

namespace {

const char* const linkFailedSummary = "Could not connect the remote project.";

}  // namespace

void CorvalenRemoteProjectFlow::link(const CorvalenCloudProject& project) {
  linkTarget = project;
  requestRunning = true;
  host.flash("Checking remote project...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  sendLink(false);
}

void CorvalenRemoteProjectFlow::sendLink(bool confirmIncompatible) {
  const auto body = makeLinkCloudProjectPayload(host.projectFolder(), linkTarget.projectId, linkTarget.ownerUsername,
                                                linkTarget.projectSlug, confirmIncompatible);
  cloud.send({"/cloud/projects/link", body, 30000, false},
                        [this, confirmIncompatible](const CorvalenHelperResult& reply) {
                          if (confirmIncompatible) {
                            finishForcedLink(reply);
                          } else {
                            finishLink(reply);
                          }
                        });
}

void CorvalenRemoteProjectFlow::finishLink(const CorvalenHelperResult& reply) {
  requestRunning = false;
  if (reply.ok) {
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    const juce::String text = reply.cloudState == CloudState::remote_has_history
                                  ? juce::String("Remote project connected. Pull to open its snapshots.")
                              : reply.message.isNotEmpty() ? reply.message
                                                           : juce::String("Remote project connected.");
    host.flash(text, CorvalenSeverity::success, true, {});
  } else if (reply.cloudState == CloudState::incompatible) {
    // The "Checking remote project..." flash stays until the producer answers.
    cloudLink.message = reply.warning.isNotEmpty() ? reply.warning : reply.message;
    askMismatch();
  } else if (corvalenCloudStateIsUnavailableLinkedProject(reply.cloudStateName)) {
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    host.flash(reply.message.substring(0, 80), CorvalenSeverity::warning, false, {});
  } else {
    host.flash(reply.message, CorvalenSeverity::error, false, linkFailedSummary);
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::askMismatch() {
  const auto message = cloudLink.message.isNotEmpty()
                           ? cloudLink.message
                           : juce::String("This local DAW project does not appear to match that cloud project.");
  // Three buttons answer 1, 2 and 0; "Connect anyway" shares its first letter with "Create ..."
  // and so gets no letter key.
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle("Project mismatch detected")
                     .withMessage(message)
                     .withButton("Create new remote project")
                     .withButton("Connect anyway")
                     .withButton("Cancel"),
                 [this](int result, const juce::String&) { answerMismatch(result); });
}

void CorvalenRemoteProjectFlow::answerMismatch(int result) {
  if (result == 1) {
    promptCreate();
  } else if (result == 2) {
    requestRunning = true;
    host.flash("Connecting remote project...", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    sendLink(true);
  } else {
    host.flash("Cloud connection cancelled.", CorvalenSeverity::neutral, true, {});
  }
}

// A refusal of a link sent as confirmed is a failure, never a second question.
void CorvalenRemoteProjectFlow::finishForcedLink(const CorvalenHelperResult& reply) {
  requestRunning = false;
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (reply.ok) {
    host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("Remote project connected."),
               CorvalenSeverity::success, true, {});
  } else {
    host.flash(reply.message, CorvalenSeverity::error, false, linkFailedSummary);
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::offerNewProject(const juce::String& reason) {
  // The reason stays as the link's message, where the remote label's tooltip shows it.
  cloudLink.message = reason;
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle("Project mismatch detected")
                     .withMessage(reason)
                     .withButton("Create new cloud project")
                     .withButton("OK"),
                 [this](int result, const juce::String&) {
                   if (result == 1) promptCreate();
                 });
}

// Opening a remote project on this computer from the menu: in its known local folder when the
// helper remembers one, else downloaded into a new folder under a parent the producer chooses.
// The window keeps its own project folder either way; the opened project is another set.

namespace {

juce::File firstExistingFolder(const juce::String& suggested) {
  const auto trimmed = suggested.trim();
  if (juce::File::isAbsolutePath(trimmed) && juce::File(trimmed).isDirectory()) return juce::File(trimmed);
  const auto music = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Music");
  if (music.isDirectory()) return music;
  return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

}  // namespace

void CorvalenRemoteProjectFlow::chooseOpenParent(const CorvalenCloudProject& project) {
  host.chooseFolder(CorvalenChooserSlot::cloud, "Choose where to open the remote project",
                    firstExistingFolder(suggestedParent),
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                    [this, project](const juce::File& chosen) {
                      const auto path = chosen == juce::File() ? juce::String() : chosen.getFullPathName();
                      if (path.isEmpty()) {
                        host.flash("Open cancelled.", CorvalenSeverity::neutral, true, {});
                      } else {
                        openInParent(project, path);
                      }
                    });
}

void CorvalenRemoteProjectFlow::openInParent(const CorvalenCloudProject& project, const juce::String& parentFolder) {
  if (pull.inProgress || sync.inProgress || requestRunning) return;
  // Tracked as the pull's download: its progress, and one download at a time.
  pull.beginDownload("Opening remote project...");
  const auto stamp = pull.operation;
  cloud.send({"/cloud/projects/open", makeOpenCloudProjectPayload(project, parentFolder),
                         corvalenCloudTransferTimeoutMs, false},
                        [this, stamp](const CorvalenHelperResult& reply) {
                          if (pull.operation != stamp || host.resultIsForAnotherProject(reply)) return;
                          finishOpenInParent(reply);
                        });
}

void CorvalenRemoteProjectFlow::finishOpenInParent(const CorvalenHelperResult& reply) {
  pull.reset();
  // The reply names the opened folder: the window's own cloud state stays as it is.
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (!reply.ok) {
    host.flash("Could not open the remote project.", CorvalenSeverity::error, false, reply.message);
  } else if (reply.cloudState == CloudState::cloud_empty) {
    host.flash("Remote project is empty.", CorvalenSeverity::neutral, true, {});
  } else if (reply.warning.isNotEmpty()) {
    // The folder was made and filled, but the DAW could not be asked to open it: say so.
    host.flash(corvalenCloudTextWithWarnings(reply.message, reply.warning), CorvalenSeverity::warning, false, {});
  } else {
    host.flash(reply.projectRoot.isNotEmpty() ? "Opening remote project." : "Remote project opened.",
               CorvalenSeverity::success, false, {});
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::openKnownLocal(const CorvalenCloudProject& project) {
  const auto folder = project.localProjectRoot.trim();
  if (folder.isEmpty()) {
    chooseOpenParent(project);
    return;
  }
  const auto label = isolatedUserText(corvalenCloudProjectLabel(project));
  host.flash("Opening " + label + "...", CorvalenSeverity::warning, false, {});
  CorvalenCloudRequest request{"/ableton/open-project", makeOpenAbletonProjectPayload({}, folder, {}), 5000, false};
  request.call = [folder] { return CorvalenHelperClient::openAbletonProject({}, folder, {}); };
  cloud.send(request, [this, project, label](const CorvalenHelperResult& reply) {
    if (reply.ok) {
      host.flash("Opening " + label + ".", CorvalenSeverity::success, false, {});
      return;
    }
    host.flash("Could not open the project.", CorvalenSeverity::error, false, reply.message);
    // A fresh copy instead.
    chooseOpenParent(project);
  });
}

// The claim of a remote project this window created before the project had a folder: the first
// folder the window knows asks the helper to link it, with the token the project was created with.

namespace {

const char* const claimPath = "/cloud/projects/claim-pending";

// POST {"projectRoot", "claimToken"}. The reply's own message only: the claim has its own words
// when the helper gave none.
CorvalenHelperResult claimPendingProject(const juce::String& body) {
  const auto url = juce::URL(corvalenHelperBaseURL() + claimPath).withPOSTData(body);
  const auto sent = corvalenFetchFromProvenHelper(url, "POST", "Content-Type: application/json\r\n", 30000);
  if (!sent.sent) return sent.refusal;
  auto result = parseCloudResponse(sent.reply, sent.httpStatus);
  if (result.ok && sent.reply.getProperty("message", {}).toString().trim().isEmpty()) result.message = {};
  return result;
}

}  // namespace

void CorvalenRemoteProjectFlow::claimForFolder(const juce::String& folder, bool announce) {
  const auto target = folder.trim();
  if (target.isEmpty() || requestRunning) return;
  requestRunning = true;
  createdAwaitingFolder = false;
  if (announce) host.flash("Connecting remote project...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  CorvalenCloudRequest request{claimPath, makeClaimPendingCloudProjectPayload(target, claimToken), 30000, false};
  request.call = [body = request.body] { return claimPendingProject(body); };
  cloud.send(request, [this, announce](const CorvalenHelperResult& reply) { finishClaim(reply, announce); });
}

void CorvalenRemoteProjectFlow::finishClaim(const CorvalenHelperResult& reply, bool announce) {
  requestRunning = false;
  if (!reply.ok) {
    host.flash(reply.message, CorvalenSeverity::error, false, "Could not connect this project.");
  } else if (reply.cloudStateName == "no_pending_remote") {
    if (announce) {
      host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("No pending remote project."),
                 CorvalenSeverity::neutral, true, {});
    }
  } else if (!host.resultIsForAnotherProject(reply)) {
    // A link made for a folder the window has left is not this folder's: it is not applied, and
    // so not announced either.
    cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
    host.flash(reply.message.isNotEmpty() ? reply.message : juce::String("Remote project connected."),
               CorvalenSeverity::success, true, {});
  }
  host.flowStateChanged();
}
