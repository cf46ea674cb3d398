/*
 * Turns the window's facts, the folder's cloud link and the sync and pull rules into the look of
 * five buttons, and turns clicks into menus or flow starts. updateSync is the wide refresh: it
 * styles Sync, then runs updateRemoteProject and updatePull, and last tells the window to lay out.
 * No shown state is kept between refreshes, so a changed fact appears only after one of them runs.
 * The chevron menus pass menuMayOpen first, then look for a remote project, and their choices come
 * back later through showMenu.
 */
#include "plugin/editor/CloudButtons.h"

#include "plugin/cloud/CloudProgress.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/web/WindowColours.h"

namespace {

void setText(juce::Button& button, const juce::String& text) {
  if (button.getButtonText() != text) button.setButtonText(text);
}

// One action button and its menu chevron as the page styles them from the flow's rule; "not set"
// properties are left to what construction gave them.
void applySplitRule(juce::Button& action, juce::Button& menu, const CorvalenSplitControlRule& rule, const char* icon,
                    const char* variant, bool smallChevron) {
  // Both buttons are icon only, so this also drops the "Cloud project" and "Pull from cloud"
  // captions given at construction.
  setText(action, {});
  action.getProperties().set("iconOnly", icon);
  action.getProperties().set("variant", variant);
  action.getProperties().set("emphasis", rule.accent ? "accent" : "");
  // This mark is independent of setEnabled below: a rule that is visible and enabled but not ready
  // gives a soft-disabled button that still takes clicks.
  action.getProperties().set("softDisabled", rule.action.visible && !rule.ready);

  setText(menu, {});
  menu.getProperties().set("iconOnly", "chevron-down");
  menu.getProperties().set("variant", "segment-right");
  // False leaves the property untouched instead of clearing it, which is enough because each
  // chevron is passed the same value at every refresh.
  if (smallChevron) menu.getProperties().set("chevronSize", "small");
  menu.getProperties().set("emphasis", "");
  // The chevron follows busy where the action follows ready, so an action that is merely not ready
  // leaves its chevron unmarked.
  menu.getProperties().set("softDisabled", rule.menu.visible && rule.busy);

  action.setEnabled(rule.action.enabled);
  menu.setEnabled(rule.menu.enabled);
  action.setTooltip(rule.action.tooltip);
  action.setVisible(rule.action.visible);
  menu.setVisible(rule.menu.visible);
  menu.setTooltip(rule.menu.tooltip);
}

}  // namespace

// The host and the flows are held by reference and must outlive this object; the window's
// callbacks are moved in.
CorvalenCloudButtons::CorvalenCloudButtons(CorvalenFlowHost& host, Flows flows, Window window)
    : host(host), flows(flows), window(std::move(window)) {
  remoteProject.setTooltip("Choose a remote project.");
  sync.setButtonText("Cloud project");
  sync.getProperties().set("variant", "ghost");
  syncMenu.setButtonText({});
  syncMenu.getProperties().set("variant", "segment-right");
  syncMenu.getProperties().set("iconOnly", "chevron-down");
  syncMenu.getProperties().set("chevronSize", "small");
  pull.setButtonText("Pull from cloud");
  pull.getProperties().set("variant", "ghost");
  pullMenu.setButtonText({});
  pullMenu.getProperties().set("variant", "segment-right");
  pullMenu.getProperties().set("iconOnly", "chevron-down");
  for (auto* button : {&sync, &syncMenu, &pull, &pullMenu}) button->setEnabled(false);
}

void CorvalenCloudButtons::updateSync() {
  const auto rule = flows.sync.control();
  sync.getProperties().set("leadingIcon", "");
  const bool shown = rule.action.visible;
  // A hidden action has no left half to draw, so it loses its icon and takes the ghost variant; a
  // visible one pairs with the chevron's "segment-right".
  applySplitRule(sync, syncMenu, rule, shown ? "cloud-upload" : "", shown ? "segment-left" : "ghost", true);

  updateRemoteProject();
  sync.repaint();
  syncMenu.repaint();
  updatePull();
  // Runs last, once all five buttons are settled, because the window lays out from their text and
  // visibility.
  window.changed();
}

// Does not call window.changed, so a caller other than updateSync has to see to the layout when
// visibility changed.
void CorvalenCloudButtons::updatePull() {
  applySplitRule(pull, pullMenu, flows.pull.control(), "cloud-download", "segment-left", false);
  pull.repaint();
  pullMenu.repaint();
}

// The first matching branch sets text, LED and tooltip: an unavailable linked project, a remote
// with a name, a link that needs a decision, then the rest, such as a check with no name yet.
void CorvalenCloudButtons::updateRemoteProject() {
  const auto windowFacts = host.facts();
  const auto c = corvalenCloudButtonConditions(windowFacts, host.projectFolder());
  const bool remoteBusy = windowFacts.remoteRequestRunning || windowFacts.uploadRunning ||
                          windowFacts.downloadRunning || windowFacts.ideaActionRunning;
  const auto& link = flows.link;
  juce::String displayName;
  // Owner "mia" and slug "demo" give "mia/demo". With either missing the project name is used, and
  // without that the slug, which may itself be empty.
  if (link.remote.ownerUsername.isNotEmpty() && link.remote.projectSlug.isNotEmpty()) {
    displayName = link.remote.ownerUsername + "/" + link.remote.projectSlug;
  } else if (link.remote.projectName.isNotEmpty()) {
    displayName = link.remote.projectName;
  } else {
    displayName = link.remote.projectSlug;
  }
  using Led = RemoteProjectButton::Led;
  juce::String tooltip;
  // Tested before the name branch, so an unavailable project shows the amber warning even when its
  // name is known.
  if (corvalenCloudStateIsUnavailableLinkedProject(link.stateName)) {
    remoteProject.setState("Remote unavailable", Led::yellow, corvalenColour::amber);
    tooltip = link.message.isNotEmpty() ? link.message
                                             : juce::String("Choose or create a remote project to keep syncing.");
  } else if (c.shown && displayName.isNotEmpty()) {
    // A known name stays on show while the link is checked again; only the LED turns yellow.
    remoteProject.setState(displayName, link.state == CloudState::checking ? Led::yellow : Led::green,
                                  corvalenColour::grey);
    tooltip = "Remote project: " +
              isolatedUserText(link.remote.projectName.isNotEmpty() ? link.remote.projectName : displayName);
  } else if (link.state == CloudState::diverged || link.state == CloudState::incompatible ||
             link.state == CloudState::unlinked) {
    // The account comes before the kind of problem: without one, even a diverged link reads "No
    // remote project".
    if (!windowFacts.accountConnected) {
      remoteProject.setState("No remote project", Led::yellow, corvalenColour::muted);
      tooltip = "Connect a Pelmo account to choose a remote project.";
    } else if (link.state != CloudState::unlinked) {
      remoteProject.setState("Remote needs review", Led::yellow, corvalenColour::amber);
      tooltip = link.message.isNotEmpty() ? link.message : juce::String("Review the remote project connection.");
    } else {
      remoteProject.setState("No remote project", Led::yellow, corvalenColour::muted);
      tooltip = "Choose or create a remote project.";
    }
  } else {
    // The blocker refines the text only while the link is checking, but it comes first in the
    // tooltip for every state that ends up here.
    const auto blocker = corvalenCloudStartupBlocker(windowFacts);
    juce::String text = "Remote status unavailable";
    if (link.state == CloudState::checking) {
      if (blocker.isEmpty()) {
        text = "Loading remote project...";
      } else if (!windowFacts.helperOnline) {
        text = "Remote status unavailable";
      } else if (windowFacts.projectDetectionSettled && !windowFacts.hasProjectFolder) {
        // Said only once detection has settled; before that a missing folder may just not have
        // been found yet, and the account cases below apply.
        text = "Save project to connect";
      } else if (windowFacts.accountSignInPending) {
        text = "Connecting Pelmo account...";
      } else {
        text = "Connect Pelmo account";
      }
    }
    remoteProject.setState(text, Led::yellow, corvalenColour::muted);
    tooltip = blocker.isNotEmpty() ? blocker
              : link.message.isNotEmpty() ? link.message
                                               : juce::String("Checking the saved remote connection.");
  }
  remoteProject.setTooltip(tooltip);
  remoteProject.setEnabled(windowFacts.helperOnline && (c.projectKnown || windowFacts.accountConnected) &&
                                  !remoteBusy);
}

void CorvalenCloudButtons::showMenu(const juce::PopupMenu& menu, juce::Component& button, int minimumWidth,
                                    std::function<void(CorvalenCloudButtons&, int)> chosen) {
  const auto options =
      juce::PopupMenu::Options().withTargetComponent(&button).withMinimumWidth(minimumWidth).withMaximumNumColumns(1);
  // The choice arrives after this call has returned, so the callback holds a weak reference, and
  // `chosen` gets the object as an argument instead of capturing it.
  const juce::WeakReference<CorvalenCloudButtons> buttons(this);
  window.showMenu(menu, options, [buttons, chosen = std::move(chosen)](int result) {
    if (auto* self = buttons.get()) chosen(*self, result);
  });
}

bool CorvalenCloudButtons::menuMayOpen() {
  // Comes before the other guards, so a click during the check neither flashes nor starts a
  // sign-in.
  if (flows.link.state == CloudState::checking) return false;
  const auto facts = host.facts();
  if (!facts.helperOnline || !facts.hasProjectFolder) {
    host.flash(corvalenSaveProjectFirstText(facts.projectDAW), CorvalenSeverity::neutral, true, {});
    return false;
  }
  // The click is not remembered: after signing in, the producer has to open the menu again.
  if (flows.account.state != AccountState::connected) {
    flows.account.connect();
    return false;
  }
  return true;
}

// The flow builds the menu and gives its item numbers their meaning; here it is only placed and
// the result handed back, including the 0 of a dismissal.
void CorvalenCloudButtons::showRemoteProjectMenu() {
  flows.remoteProject.open([this](const juce::PopupMenu& menu) {
    showMenu(menu, remoteProject, 360, [](CorvalenCloudButtons& self, int item) { self.flows.remoteProject.choose(item); });
  });
}

void CorvalenCloudButtons::showProjectOptions() {
  if (flows.sync.needsRemoteProject()) {
    showRemoteProjectMenu();
  } else {
    flows.sync.start();
  }
}

void CorvalenCloudButtons::showSyncMenu() {
  if (!menuMayOpen()) return;
  if (flows.sync.needsRemoteProject()) {
    showRemoteProjectMenu();
    return;
  }
  juce::PopupMenu menu;
  menu.addItem(1, "Sync snapshots", flows.sync.syncEntryEnabled(), false);
  menu.addItem(2, "Publish local snapshots as alternate...", flows.sync.publishEntryEnabled(), false);
  // A dismissal gives 0 and matches neither branch. Busy is asked again for publishing because a
  // transfer can start while the menu is open.
  showMenu(menu, syncMenu, 286, [](CorvalenCloudButtons& self, int result) {
    if (result == 1) {
      self.flows.sync.start();
    } else if (result == 2 && !self.flows.sync.busy()) {
      self.flows.publish.ask();
    }
  });
}

void CorvalenCloudButtons::showPullMenu() {
  if (!menuMayOpen()) return;
  if (flows.sync.needsRemoteProject()) {
    host.flash("Create or connect a remote project first.", CorvalenSeverity::neutral, true, {});
    return;
  }
  const bool enabled = flows.pull.menuEntriesEnabled();
  juce::PopupMenu menu;
  menu.addItem(1, "Get latest here", enabled, false);
  menu.addItem(2, "Open latest in another folder...", enabled, false);
  showMenu(menu, pullMenu, 260, [](CorvalenCloudButtons& self, int result) {
    if (result == 1) {
      self.flows.pull.start();
    } else if (result == 2) {
      self.flows.pull.chooseDestination();
    }
  });
}
