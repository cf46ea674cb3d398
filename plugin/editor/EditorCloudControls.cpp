// The sync and pull buttons with their menus, and the remote-project button: text, tooltip,
// enabled and visible state and the page's styling properties, all derived afresh from the
// editor's state at every call. The rules per cloud state are one table.
#include <iterator>

#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

struct CloudStateRule {
  bool shown, sync, syncAccent, pull, pullAccent;
  const char* syncTooltip;
  const char* pullTooltip;
};

constexpr const char* noNewSnapshots = "No new snapshots to sync.";
constexpr const char* checkSnapshots = "Check cloud snapshots.";
constexpr const char* upToDate = "Everything up to date.";

// Indexed by CloudState; the last row is every state from cloud_empty on, and not set.
const CloudStateRule cloudStateRules[] = {
    {true, true, true, true, false, noNewSnapshots, checkSnapshots},                           // linked
    {true, false, false, false, false, "Save a snapshot first.", "No cloud snapshots yet."},   // empty
    {true, true, true, false, false, "Sync first snapshots.", "No cloud snapshots yet."},      // first_push
    {true, false, false, true, true, "Get cloud snapshots first.", "Get cloud snapshots."},    // remote_has_history
    {true, false, false, false, false, upToDate, upToDate},                                    // synced
    {true, false, false, false, false, upToDate, upToDate},                                    // pulled
    {false, false, false, false, false, upToDate, upToDate},                                   // safe
    {true, true, true, true, false, "Sync new snapshots.", checkSnapshots},                    // local_ahead
    {true, false, false, true, true, "Get cloud snapshots first.", "Get cloud snapshots."},    // remote_newer
    {true, false, false, true, false, "Review cloud changes first.", "Review cloud changes."},  // diverged
    {true, false, false, true, false, "Remote needs review.", "Review cloud project."},        // incompatible
    {true, false, false, true, false, noNewSnapshots, "Review pull options."},                 // uncheckpointed_changes
    {true, true, true, false, false, "Finish sync.", "Finish sync first."},                    // sync_incomplete
    {true, false, false, true, false, "Finish pull first.", "Finish pull."},                   // pull_incomplete
    {true, true, true, false, false, "Retry cloud sync.", checkSnapshots},                     // sync_cancelled
    {true, false, false, false, false, noNewSnapshots, checkSnapshots},                        // syncing
    {true, false, false, false, false, noNewSnapshots, checkSnapshots},                        // pulling
    {true, true, false, false, false, "Couldn't check cloud status. Sync to retry.", checkSnapshots},  // linked_refresh_failed
    {false, false, false, false, false, noNewSnapshots, checkSnapshots},                       // unlinked
    {false, false, false, false, false, "", ""},                                               // checking
    {false, true, true, false, false, "Retry cloud sync.", checkSnapshots},                    // error
    {false, false, false, false, false, noNewSnapshots, checkSnapshots},                       // the rest
};

const CloudStateRule& ruleFor(CloudState state) {
  const auto index = static_cast<size_t>(state);
  constexpr size_t last = std::size(cloudStateRules) - 1;
  return cloudStateRules[index < last ? index : last];
}

void setText(juce::Button& button, const juce::String& text) {
  if (button.getButtonText() != text) button.setButtonText(text);
}

}  // namespace

namespace {

// The conditions every cloud rule reads, evaluated afresh at each call.
struct CloudConditions {
  bool projectKnown, accountConnected, showControls, syncBusy, pullBusy, unsavedChanges, syncReady, pullReady;
  juce::String transferText;
};

CloudConditions cloudConditions(const CorvalenAudioProcessorEditor& e) {
  CloudConditions c;
  const auto& rule = ruleFor(e.cloudLink.state);
  const bool checking = e.cloudLink.state == CloudState::checking;
  c.projectKnown = e.hasProjectFolder && e.audioProcessor.projectFolder.trim().isNotEmpty();
  c.accountConnected = e.helperOnline && e.accountFlow.state == AccountState::connected;
  c.showControls = corvalenCloudControlsShown(e.cloudLink.remote, e.cloudLink.stateName, e.cloudLink.state);
  c.syncBusy = checking || e.remoteProjectFlow.requestRunning || e.syncFlow.inProgress || e.pullFlow.inProgress ||
               e.ideaFlow.running || e.saveFlow.inFlight;
  c.pullBusy = checking || e.remoteProjectFlow.requestRunning || e.syncFlow.inProgress || e.pullFlow.inProgress;
  c.unsavedChanges = e.statusLoaded && e.projectHasChanges;
  c.syncReady = c.showControls && e.helperOnline && c.projectKnown && c.accountConnected && rule.sync && !c.syncBusy &&
                !e.ideaFlow.running && !(c.unsavedChanges && e.cloudLink.state != CloudState::sync_incomplete);
  c.pullReady = c.showControls && e.helperOnline && c.projectKnown && c.accountConnected && rule.pull && !c.pullBusy &&
                !e.ideaFlow.running;
  c.transferText = (e.syncFlow.inProgress || e.pullFlow.inProgress) ? "Transfer in progress."
                                                                     : "Checking cloud snapshots.";
  return c;
}

}  // namespace

juce::String CorvalenAudioProcessorEditor::cloudStartupBlocker() const {
  if (cloudLink.state != CloudState::checking) return {};
  if (helperStatusKnown && !helperOnline) return "Pelmo is offline.";
  if (projectDetectionAttempted && !projectDetectionInFlight && !hasProjectFolder) {
    return "Save this Ableton project first.";
  }
  if (accountFlow.stateConfirmed && accountFlow.state != AccountState::connected) {
    return accountFlow.signInPending ? "Connecting your Pelmo account..." : "Connect your Pelmo account.";
  }
  return {};
}

namespace {

// One action button and its menu chevron as the page styles them; "not set" properties are left
// to what construction gave them.
struct SegmentStyle {
  const char* icon;  // the action's icon; empty hides it
  const char* variant;
  bool accent;
  bool actionSoftDisabled;
  bool menuSoftDisabled;
  bool smallChevron;
};

void styleSegmentPair(juce::Button& action, juce::Button& menu, const SegmentStyle& style) {
  setText(action, {});
  action.getProperties().set("iconOnly", style.icon);
  action.getProperties().set("variant", style.variant);
  action.getProperties().set("emphasis", style.accent ? "accent" : "");
  action.getProperties().set("softDisabled", style.actionSoftDisabled);

  setText(menu, {});
  menu.getProperties().set("iconOnly", "chevron-down");
  menu.getProperties().set("variant", "segment-right");
  if (style.smallChevron) menu.getProperties().set("chevronSize", "small");
  menu.getProperties().set("emphasis", "");
  menu.getProperties().set("softDisabled", style.menuSoftDisabled);
}

// The first tooltip steps that sync and pull share; `gerund` ends the account step
// ("syncing", "pulling"). Empty when none applies.
juce::String sharedCloudTooltip(const CorvalenAudioProcessorEditor& e, const CloudConditions& c,
                                const char* gerund) {
  const auto blocker = e.cloudStartupBlocker();
  if (blocker.isNotEmpty()) return blocker;
  if (e.cloudLink.state == CloudState::checking) return "Checking sync status...";
  if (!e.helperOnline) return "Pelmo is offline.";
  if (!c.projectKnown) return "Save this Ableton project first.";
  if (!c.accountConnected) return juce::String("Connect your Pelmo account before ") + gerund + ".";
  return {};
}

}  // namespace

void CorvalenAudioProcessorEditor::updateSyncButton() {
  const auto c = cloudConditions(*this);
  const auto& rule = ruleFor(cloudLink.state);

  syncButton.getProperties().set("leadingIcon", "");
  styleSegmentPair(syncButton, syncMenuButton,
                   {c.showControls ? "cloud-upload" : "", c.showControls ? "segment-left" : "ghost",
                    c.syncReady && rule.syncAccent, c.showControls && !c.syncReady, c.showControls && c.syncBusy,
                    true});

  const bool enabled = c.showControls && helperOnline && c.projectKnown && c.accountConnected;
  syncButton.setEnabled(enabled);
  syncMenuButton.setEnabled(enabled && !c.syncBusy && !ideaFlow.running);

  // Steps shared by both tooltips; empty when none applies.
  auto commonTooltip = [&]() -> juce::String {
    const auto shared = sharedCloudTooltip(*this, c, "syncing");
    if (shared.isNotEmpty()) return shared;
    if (ideaFlow.running) return "Finish changing ideas before syncing.";
    if (saveFlow.inFlight) return "Saving snapshot...";
    if (c.syncBusy) return c.transferText;
    return {};
  };
  auto syncTooltip = commonTooltip();
  if (syncTooltip.isEmpty()) {
    if (c.showControls && c.unsavedChanges && cloudLink.state != CloudState::sync_incomplete) {
      syncTooltip = "Save a snapshot to sync.";
    } else if (!c.showControls) {
      syncTooltip = "Create or connect a remote project.";
    } else {
      syncTooltip = rule.syncTooltip;
    }
  }
  syncButton.setTooltip(syncTooltip);
  syncButton.setVisible(c.showControls);
  syncMenuButton.setVisible(c.showControls);
  const auto menuTooltip = commonTooltip();
  syncMenuButton.setTooltip(menuTooltip.isNotEmpty() ? menuTooltip : juce::String("More sync options."));

  updateRemoteLabel();
  syncButton.repaint();
  syncMenuButton.repaint();
  updatePullButton();
  resized();
  repaint();
}

void CorvalenAudioProcessorEditor::updatePullButton() {
  const auto c = cloudConditions(*this);
  const auto& rule = ruleFor(cloudLink.state);

  styleSegmentPair(pullButton, pullMenuButton,
                   {"cloud-download", "segment-left", c.pullReady && rule.pullAccent,
                    c.showControls && !c.pullReady, c.showControls && c.pullBusy, false});

  const bool enabled = c.showControls && helperOnline && c.projectKnown && c.accountConnected;
  pullButton.setEnabled(enabled);
  pullMenuButton.setEnabled(enabled && !c.pullBusy && !ideaFlow.running);

  auto commonTooltip = [&]() -> juce::String {
    const auto shared = sharedCloudTooltip(*this, c, "pulling");
    if (shared.isNotEmpty()) return shared;
    if (!c.showControls) return "Create or connect a remote project first.";
    if (c.pullBusy) return c.transferText;
    return {};
  };
  const auto common = commonTooltip();
  pullButton.setTooltip(common.isNotEmpty() ? common : juce::String(rule.pullTooltip));
  pullButton.setVisible(c.showControls);
  pullMenuButton.setVisible(c.showControls);
  pullMenuButton.setTooltip(common.isNotEmpty() ? common : juce::String("More update options."));
  pullButton.repaint();
  pullMenuButton.repaint();
}

void CorvalenAudioProcessorEditor::updateRemoteLabel() {
  const auto c = cloudConditions(*this);
  const bool remoteBusy = remoteProjectFlow.requestRunning || syncFlow.inProgress || pullFlow.inProgress || ideaFlow.running;
  juce::String displayName;
  if (cloudLink.remote.ownerUsername.isNotEmpty() && cloudLink.remote.projectSlug.isNotEmpty()) {
    displayName = cloudLink.remote.ownerUsername + "/" + cloudLink.remote.projectSlug;
  } else if (cloudLink.remote.projectName.isNotEmpty()) {
    displayName = cloudLink.remote.projectName;
  } else {
    displayName = cloudLink.remote.projectSlug;
  }
  using Led = RemoteProjectButton::Led;
  const juce::Colour amber(0xffdba34a), grey(0xff99a5b8), muted(0xff8290a5);
  juce::String tooltip;
  if (corvalenCloudStateIsUnavailableLinkedProject(cloudLink.stateName)) {
    remoteProjectButton->setState("Remote unavailable", Led::yellow, amber);
    tooltip = cloudLink.message.isNotEmpty() ? cloudLink.message
                                             : juce::String("Choose or create a remote project to keep syncing.");
  } else if (c.showControls && displayName.isNotEmpty()) {
    remoteProjectButton->setState(displayName, cloudLink.state == CloudState::checking ? Led::yellow : Led::green, grey);
    tooltip = "Remote project: " +
              isolatedUserText(cloudLink.remote.projectName.isNotEmpty() ? cloudLink.remote.projectName : displayName);
  } else if (cloudLink.state == CloudState::diverged || cloudLink.state == CloudState::incompatible ||
             cloudLink.state == CloudState::unlinked) {
    if (accountFlow.state != AccountState::connected) {
      remoteProjectButton->setState("No remote project", Led::yellow, muted);
      tooltip = "Connect a Pelmo account to choose a remote project.";
    } else if (cloudLink.state != CloudState::unlinked) {
      remoteProjectButton->setState("Remote needs review", Led::yellow, amber);
      tooltip = cloudLink.message.isNotEmpty() ? cloudLink.message : juce::String("Review the remote project connection.");
    } else {
      remoteProjectButton->setState("No remote project", Led::yellow, muted);
      tooltip = "Choose or create a remote project.";
    }
  } else {
    const auto blocker = cloudStartupBlocker();
    juce::String text = "Remote status unavailable";
    if (cloudLink.state == CloudState::checking) {
      if (blocker.isEmpty()) {
        text = "Loading remote project...";
      } else if (!helperOnline) {
        text = "Remote status unavailable";
      } else if (projectDetectionAttempted && !projectDetectionInFlight && !hasProjectFolder) {
        text = "Save project to connect";
      } else if (accountFlow.signInPending) {
        text = "Connecting Pelmo account...";
      } else {
        text = "Connect Pelmo account";
      }
    }
    remoteProjectButton->setState(text, Led::yellow, muted);
    tooltip = blocker.isNotEmpty() ? blocker
              : cloudLink.message.isNotEmpty() ? cloudLink.message
                                               : juce::String("Checking the saved remote connection.");
  }
  remoteProjectButton->setTooltip(tooltip);
  remoteProjectButton->setEnabled(helperOnline && (c.projectKnown || accountFlow.state == AccountState::connected) &&
                                  !remoteBusy);
}

void CorvalenAudioProcessorEditor::restoreSavedCloudConnection() {
  pullFlow.abandon();
  syncFlow.reset();
  startNewGeneration();
  CorvalenLocalCloudConnection local;
  if (hasProjectFolder) {
    const auto folder = audioProcessor.projectFolder.trim();
    auto fresh = loadLocalCloudConnection(folder);
    auto& saved = audioProcessor.savedCloudConnection;
    if (audioProcessor.savedCloudConnectionFolder != folder || saved.storeRoot != fresh.storeRoot ||
        (fresh.found && fresh.text != saved.text)) {
      audioProcessor.savedCloudConnectionFolder = folder;
      saved = fresh;
    }
    local = saved;
  }
  cloudLink.reset(local.remote,
                  local.found && local.remote.projectId.isEmpty() ? CloudState::unlinked : CloudState::checking);
}

void CorvalenAudioProcessorEditor::keepCloudRemote(const CorvalenCloudRemote& remote) {
  audioProcessor.rememberCloudRemote(remote);
}
