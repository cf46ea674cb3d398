/*
 * Derives what the sync and pull buttons have in common, step by step: the facts give the
 * conditions, and the conditions with a flow's own ready, accent and busy flags give the split
 * rule. The shared tooltip names the first condition that fails. Nothing is stored here, so an
 * answer is only as fresh as the facts passed in.
 */
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/flows/DawTexts.h"

#include "plugin/cloud/CloudProgress.h"

bool corvalenCloudControlsShown(const CorvalenWindowFacts& facts) {
  const bool hasLink = facts.hasRemoteProjectId && !corvalenCloudStateIsUnavailableLinkedProject(facts.cloudStateName);
  // Compares by the order in which CloudState declares its values, so moving a state across
  // `unlinked` changes whether the controls show.
  const bool stateHasControls = static_cast<int>(facts.cloudState) < static_cast<int>(CloudState::unlinked) &&
                                facts.cloudState != CloudState::safe;
  return hasLink || stateHasControls;
}

juce::String corvalenCloudStartupBlocker(const CorvalenWindowFacts& facts) {
  if (facts.cloudState != CloudState::checking) return {};
  // Each blocker also needs its fact to be settled; until then the text stays empty rather than
  // giving a reason that may prove false.
  if (facts.helperStatusKnown && !facts.helperOnline) return "Pelmo is offline.";
  if (facts.projectDetectionSettled && !facts.hasProjectFolder) return corvalenSaveProjectFirstText(facts.projectDAW);
  if (facts.accountStateConfirmed && !facts.accountConnected) {
    return facts.accountSignInPending ? "Connecting your Pelmo account..." : "Connect your Pelmo account.";
  }
  return {};
}

CorvalenCloudButtonConditions corvalenCloudButtonConditions(const CorvalenWindowFacts& facts,
                                                            const juce::String& projectFolder) {
  CorvalenCloudButtonConditions c;
  c.shown = corvalenCloudControlsShown(facts);
  c.projectKnown = facts.hasProjectFolder && projectFolder.trim().isNotEmpty();
  c.accountConnected = facts.helperOnline && facts.accountConnected;
  return c;
}

CorvalenSplitControlRule corvalenCloudSplitRule(const CorvalenCloudButtonConditions& c, bool stateReady,
                                                bool stateAccent, bool busy, bool ideaActionRunning) {
  CorvalenSplitControlRule rule;
  // A running transfer clears `ready` but not `action.enabled`, so a busy button can still be
  // clicked while its chevron is disabled.
  rule.ready = c.clickable() && stateReady && !busy && !ideaActionRunning;
  rule.accent = rule.ready && stateAccent;
  rule.busy = busy;
  rule.action.visible = rule.menu.visible = c.shown;
  rule.action.enabled = c.clickable();
  rule.menu.enabled = rule.action.enabled && !busy && !ideaActionRunning;
  return rule;
}

juce::String corvalenSharedCloudTooltip(const CorvalenWindowFacts& facts, const CorvalenCloudButtonConditions& c,
                                        const char* gerund) {
  const auto blocker = corvalenCloudStartupBlocker(facts);
  if (blocker.isNotEmpty()) return blocker;
  if (facts.cloudState == CloudState::checking) return "Checking sync status...";
  // Must come before the account step: an offline helper also makes `accountConnected` false, and
  // the tooltip would then ask for an account.
  if (!facts.helperOnline) return "Pelmo is offline.";
  if (!c.projectKnown) return corvalenSaveProjectFirstText(facts.projectDAW);
  if (!c.accountConnected) return juce::String("Connect your Pelmo account before ") + gerund + ".";
  return {};
}
