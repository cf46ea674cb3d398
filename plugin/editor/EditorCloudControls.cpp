// The sync and pull buttons with their menus, as their flows' rules say, in the page's styling
// properties; and the remote-project button: text, tooltip, enabled and visible state, all
// derived afresh from the editor's state at every call.
#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/web/WindowColours.h"

namespace {

// Writes only a changed text, so a refresh that comes to the same label leaves the button alone.
void setText(juce::Button& button, const juce::String& text) {
  if (button.getButtonText() != text) button.setButtonText(text);
}

// One action button and its menu chevron as the page styles them from the flow's rule; "not set"
// properties are left to what construction gave them.
void applySplitRule(juce::Button& action, juce::Button& menu, const CorvalenSplitControlRule& rule, const char* icon,
                    const char* variant, bool smallChevron) {
  setText(action, {});
  action.getProperties().set("iconOnly", icon);
  action.getProperties().set("variant", variant);
  // The empty string is written rather than skipped, because the same button is restyled on each
  // refresh and an accent from an earlier state would otherwise stay.
  action.getProperties().set("emphasis", rule.accent ? "accent" : "");
  // Separate from setEnabled() below: a button can look disabled and still take clicks and show
  // its tooltip. In the diverged state, for example, sync is enabled but not ready, so this is
  // true. A hidden action gets false.
  action.getProperties().set("softDisabled", rule.action.visible && !rule.ready);

  setText(menu, {});
  menu.getProperties().set("iconOnly", "chevron-down");
  menu.getProperties().set("variant", "segment-right");
  // Set but not cleared: a call with smallChevron false leaves whatever size the button already
  // has.
  if (smallChevron) menu.getProperties().set("chevronSize", "small");
  menu.getProperties().set("emphasis", "");
  // The chevron dims on busy, not on a missing readiness, so its menu can look available while the
  // action itself does not.
  menu.getProperties().set("softDisabled", rule.menu.visible && rule.busy);

  action.setEnabled(rule.action.enabled);
  menu.setEnabled(rule.menu.enabled);
  action.setTooltip(rule.action.tooltip);
  action.setVisible(rule.action.visible);
  menu.setVisible(rule.menu.visible);
  menu.setTooltip(rule.menu.tooltip);
}

}  // namespace

// Refreshes all the cloud controls in one call: sync, the remote label, then pull. Layout and the
// window's repaint come last, so they work with the new texts and visibility.
void CorvalenAudioProcessorEditor::updateSyncButton() {
  const auto rule = syncFlow.control();
  syncButton.getProperties().set("leadingIcon", "");
  const bool shown = rule.action.visible;
  applySplitRule(syncButton, syncMenuButton, rule, shown ? "cloud-upload" : "", shown ? "segment-left" : "ghost", true);

  updateRemoteLabel();
  syncButton.repaint();
  syncMenuButton.repaint();
  updatePullButton();
  resized();
  repaint();
}

// Restyles and repaints the pull pair without laying out the window; when visibility may have
// changed, go through updateSyncButton(), which calls resized() afterwards.
void CorvalenAudioProcessorEditor::updatePullButton() {
  applySplitRule(pullButton, pullMenuButton, pullFlow.control(), "cloud-download", "segment-left", false);
  pullButton.repaint();
  pullMenuButton.repaint();
}

// The first matching branch wins, so their order is the rule: unavailable link, shown link with a
// name, the three states that need a choice, then everything else. A diverged link to sam/demo
// therefore shows its name with a green light, and only a diverged state without a shown name
// reads "Remote needs review".
void CorvalenAudioProcessorEditor::updateRemoteLabel() {
  const auto windowFacts = facts();
  const auto c = corvalenCloudButtonConditions(windowFacts, projectFolder());
  const bool remoteBusy = remoteProjectFlow.requestRunning || syncFlow.inProgress || pullFlow.inProgress || ideaFlow.running;
  juce::String displayName;
  // Owner and slug count only as a pair. A slug without an owner is the last resort and may itself
  // be empty, which keeps the named branch below from matching.
  if (cloudLink.remote.ownerUsername.isNotEmpty() && cloudLink.remote.projectSlug.isNotEmpty()) {
    displayName = cloudLink.remote.ownerUsername + "/" + cloudLink.remote.projectSlug;
  } else if (cloudLink.remote.projectName.isNotEmpty()) {
    displayName = cloudLink.remote.projectName;
  } else {
    displayName = cloudLink.remote.projectSlug;
  }
  using Led = RemoteProjectButton::Led;
  juce::String tooltip;
  if (corvalenCloudStateIsUnavailableLinkedProject(cloudLink.stateName)) {
    remoteProjectButton->setState("Remote unavailable", Led::yellow, corvalenColour::amber);
    tooltip = cloudLink.message.isNotEmpty() ? cloudLink.message
                                             : juce::String("Choose or create a remote project to keep syncing.");
  } else if (c.shown && displayName.isNotEmpty()) {
    // A saved link shows its name at once, but stays yellow until the state leaves checking.
    remoteProjectButton->setState(displayName, cloudLink.state == CloudState::checking ? Led::yellow : Led::green,
                                  corvalenColour::grey);
    tooltip = "Remote project: " +
              isolatedUserText(cloudLink.remote.projectName.isNotEmpty() ? cloudLink.remote.projectName : displayName);
  } else if (cloudLink.state == CloudState::diverged || cloudLink.state == CloudState::incompatible ||
             cloudLink.state == CloudState::unlinked) {
    // The account is tested before the state, so a diverged link without a connected account also
    // asks for the account first.
    if (accountFlow.state != AccountState::connected) {
      remoteProjectButton->setState("No remote project", Led::yellow, corvalenColour::muted);
      tooltip = "Connect a Pelmo account to choose a remote project.";
    } else if (cloudLink.state != CloudState::unlinked) {
      remoteProjectButton->setState("Remote needs review", Led::yellow, corvalenColour::amber);
      tooltip = cloudLink.message.isNotEmpty() ? cloudLink.message : juce::String("Review the remote project connection.");
    } else {
      remoteProjectButton->setState("No remote project", Led::yellow, corvalenColour::muted);
      tooltip = "Choose or create a remote project.";
    }
  } else {
    // An empty blocker means nothing stands in the way of loading. Only the checking state picks a
    // more specific text; any other state that gets here keeps the default.
    const auto blocker = corvalenCloudStartupBlocker(windowFacts);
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
    remoteProjectButton->setState(text, Led::yellow, corvalenColour::muted);
    tooltip = blocker.isNotEmpty() ? blocker
              : cloudLink.message.isNotEmpty() ? cloudLink.message
                                               : juce::String("Checking the saved remote connection.");
  }
  remoteProjectButton->setTooltip(tooltip);
  // A connected account is enough without a known project, and the other way round, but the helper
  // must be online and none of the four flows may be running.
  remoteProjectButton->setEnabled(helperOnline && (c.projectKnown || accountFlow.state == AccountState::connected) &&
                                  !remoteBusy);
}

// Drops the pull, resets the sync and starts a new generation before cloudLink is replaced, so the
// old flows do not carry on against the new link.
void CorvalenAudioProcessorEditor::restoreSavedCloudConnection() {
  pullFlow.abandon();
  syncFlow.reset();
  startNewGeneration();
  CorvalenLocalCloudConnection local;
  if (hasProjectFolder) {
    const auto folder = audioProcessor.projectFolder.trim();
    auto fresh = loadLocalCloudConnection(folder);
    auto& saved = audioProcessor.savedCloudConnection;
    // The processor's copy is replaced for another folder or store root, or when a connection was
    // found with different text. If nothing is found for the same folder and root, the remembered
    // copy stays in use.
    if (audioProcessor.savedCloudConnectionFolder != folder || saved.storeRoot != fresh.storeRoot ||
        (fresh.found && fresh.text != saved.text)) {
      audioProcessor.savedCloudConnectionFolder = folder;
      saved = fresh;
    }
    local = saved;
  }
  // Unlinked needs proof: a connection that was found but has no project id. No folder, or nothing
  // found, starts as checking, just as a saved link does.
  cloudLink.reset(local.remote,
                  local.found && local.remote.projectId.isEmpty() ? CloudState::unlinked : CloudState::checking);
}

void CorvalenAudioProcessorEditor::keepCloudRemote(const CorvalenCloudRemote& remote) {
  audioProcessor.rememberCloudRemote(remote);
}
