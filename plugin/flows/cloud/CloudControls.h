// What the sync and pull buttons' rules share: whether the header shows the cloud controls, why
// the cloud state cannot be checked yet, and the first tooltip steps both buttons take. Read
// from the window's facts only, so each flow answers its own button's rule. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/flows/FlowHost.h"

// The header shows the sync and pull controls with a usable link (a remote project id whose
// remote is not missing or unavailable), or in a state that has them: every state before
// unlinked but safe.
bool corvalenCloudControlsShown(const CorvalenWindowFacts& facts);

// Why the cloud state is still being checked, while it is: the helper is offline, the host's
// project was looked for and is not saved, or the account is known not to be connected (being
// connected, while a sign-in runs). Empty when the state is not being checked or nothing blocks it.
juce::String corvalenCloudStartupBlocker(const CorvalenWindowFacts& facts);

// The conditions both cloud buttons read: the project folder is set and not blank, and the
// account is connected while the helper is online.
struct CorvalenCloudButtonConditions {
  bool shown = false;
  bool projectKnown = false;
  bool accountConnected = false;
  // The button can be clicked (a shown button that is not ready says why in its tooltip).
  bool clickable() const { return shown && projectKnown && accountConnected; }
};
CorvalenCloudButtonConditions corvalenCloudButtonConditions(const CorvalenWindowFacts& facts,
                                                            const juce::String& projectFolder);

// What sync and pull decide alike, tooltips aside: a button and its chevron show with the cloud
// controls and can be clicked with a folder and an account; the button is ready where its state
// allows (`stateReady`) and nothing runs; only a ready button is accented; the chevron opens
// while nothing runs.
CorvalenSplitControlRule corvalenCloudSplitRule(const CorvalenCloudButtonConditions& c, bool stateReady,
                                                bool stateAccent, bool busy, bool ideaActionRunning);

// The first tooltip steps that sync and pull share; `gerund` ends the account step ("syncing",
// "pulling"). Empty when none applies.
juce::String corvalenSharedCloudTooltip(const CorvalenWindowFacts& facts, const CorvalenCloudButtonConditions& c,
                                        const char* gerund);
