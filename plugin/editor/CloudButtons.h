// The header's cloud controls: the remote project button, and Sync and Pull with their menus'
// chevrons. What each shows (text, tooltip, enabled and visible, and the page's styling
// properties) is derived afresh at every update from the window's facts, the folder's cloud link
// and the sync and pull flows' rules. A click that opens a menu first opens it here; each entry
// of a menu starts its flow directly. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/editor/ChromeComponents.h"
#include "plugin/flows/AccountFlow.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/flows/cloud/PublishAlternateFlow.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"

class CorvalenCloudButtons {
 public:
  // The flows the buttons show and start.
  struct Flows {
    const CorvalenCloudLink& link;
    CorvalenSyncFlow& sync;
    CorvalenPullFlow& pull;
    CorvalenPublishAlternateFlow& publish;
    CorvalenRemoteProjectFlow& remoteProject;
    CorvalenAccountFlow& account;
  };
  // What the buttons ask of the window.
  struct Window {
    // Shows a menu on the page; the choice comes later, 0 when dismissed.
    std::function<void(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                       std::function<void(int)> chosen)>
        showMenu;
    // A button's text or visibility changed: the window lays out and repaints.
    std::function<void()> changed;
  };

  CorvalenCloudButtons(CorvalenFlowHost& host, Flows flows, Window window);

  // The controls, placed by the window's layout (componentIDs "remote-project", "sync",
  // "sync-menu", "pull" and "pull-menu"). Sync and Pull start disabled.
  RemoteProjectButton remoteProject;
  juce::TextButton sync;
  juce::TextButton syncMenu;
  juce::TextButton pull;
  juce::TextButton pullMenu;

  // Sync with its chevron as the sync flow's rule says, then the remote project button and Pull.
  void updateSync();
  void updatePull();
  // The remote project's name, or what keeps it from showing, and its LED.
  void updateRemoteProject();

  // The remote project menu.
  void showRemoteProjectMenu();
  // The sync button: syncs, or opens the remote project menu where no link can sync.
  void showProjectOptions();
  // The sync chevron's "Sync snapshots" and "Publish local snapshots as alternate...", as the
  // sync flow enables them (without anything to sync to, the remote project menu).
  void showSyncMenu();
  // The pull chevron's "Get latest here" and "Open latest in another folder...", as the pull flow
  // enables them (without anything to pull from, a flash).
  void showPullMenu();

 private:
  // The first guards of the sync and pull menus: nothing while the state is checked, a flash
  // without a confirmed project or helper, the sign-in without an account. True when the menu may
  // go on.
  bool menuMayOpen();
  // Shows a menu under `button`, one column at least `minimumWidth` wide; the choice is taken
  // only while the buttons exist.
  void showMenu(const juce::PopupMenu& menu, juce::Component& button, int minimumWidth,
                std::function<void(CorvalenCloudButtons&, int)> chosen);

  CorvalenFlowHost& host;
  Flows flows;
  Window window;

  JUCE_DECLARE_WEAK_REFERENCEABLE(CorvalenCloudButtons)
  JUCE_DECLARE_NON_COPYABLE(CorvalenCloudButtons)
};
