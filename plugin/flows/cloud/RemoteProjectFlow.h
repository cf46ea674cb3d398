// The account's remote projects from the window's remote-project button: the menu (its guards,
// the load and the choice), creating a private remote project (named in a prompt, then its first
// sync, or a wait for the folder it belongs to), linking the project folder to a listed one (a
// refused link asks whether to create, link anyway or cancel), opening one on this computer (in
// the folder the helper knows, else downloaded under a parent the producer chooses), and claiming
// one created before the project had a folder once a folder is known. One remote-project request
// runs at a time. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"

class CorvalenRemoteProjectFlow {
 public:
  // Shows the loaded menu; its choice goes to choose().
  using ShowMenu = std::function<void(const juce::PopupMenu& menu)>;

  CorvalenRemoteProjectFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenCloudLink& link,
                            CorvalenSyncFlow& sync, CorvalenPullFlow& pull);

  // The remote-project button: offline a flash, without an account the sign-in, while a transfer,
  // a remote-project request or an idea action runs nothing; else the list loads and its menu is
  // handed to `showMenu`.
  void open(ShowMenu showMenu);
  // "Create new remote project...", a separator, then the listed projects (the linked one ticked).
  juce::PopupMenu menu() const;
  // The menu's answer (0: dismissed).
  void choose(int item);

  void promptCreate();
  // Links the project folder to `project` (the menu's choice while the folder is known).
  void link(const CorvalenCloudProject& project);
  // The mismatch question's answer: 1 create a new remote project, 2 link anyway, else cancel.
  void answerMismatch(int result);
  // An upload was refused because the folder does not belong with its remote project: the reason
  // becomes the link's message, and a new remote project is offered.
  void offerNewProject(const juce::String& reason);

  void chooseOpenParent(const CorvalenCloudProject& project);
  void openInParent(const CorvalenCloudProject& project, const juce::String& parentFolder);
  void openKnownLocal(const CorvalenCloudProject& project);

  // The first folder the window knows claims the remote project this window created without one
  // (a running remote-project request or a blank folder starts nothing); `announce` says so in the
  // flash line, else only a failure or a connection is said.
  void claimForFolder(const juce::String& folder, bool announce);

  // A remote-project request (list, create, link, or the project folder's claim) runs.
  bool requestRunning = false;
  // A remote project this window created before the project had a folder: the first folder
  // known claims it.
  bool createdAwaitingFolder = false;
  // The account's remote projects as last listed, and where the helper suggests opening one.
  juce::Array<CorvalenCloudProject> projects;
  juce::String suggestedParent;
  // The project a link asks for (a mismatch's "Link anyway" sends it again).
  CorvalenCloudProject linkTarget;
  // Sent with a remote project created before the project had a folder, and with the claim of
  // it: the helper hands a pending project only to the window that created it.
  juce::String claimToken;

 private:
  bool hasKnownFolder() const;
  void finishCreate(const CorvalenHelperResult& reply);
  void sendLink(bool confirmIncompatible);
  void finishLink(const CorvalenHelperResult& reply);
  void finishForcedLink(const CorvalenHelperResult& reply);
  void askMismatch();
  void finishOpenInParent(const CorvalenHelperResult& reply);
  void finishClaim(const CorvalenHelperResult& reply, bool announce);

  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenCloudLink& cloudLink;
  CorvalenSyncFlow& sync;
  CorvalenPullFlow& pull;
  ShowMenu showMenu;
};
