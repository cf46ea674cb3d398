// What the cloud flows share: the transfers' time-outs, a remote project's label and link test,
// and which replies are another project's. The flows themselves are objects (SyncFlow.h,
// CancelFlow.h, PublishAlternateFlow.h, PullFlow.h, RemoteProjectFlow.h); the running transfer
// shows through TransferDisplay.h. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/helper/HelperResult.h"

inline constexpr int corvalenCloudTransferTimeoutMs = 300000;
// Longer than the helper's whole cancel budget (40 s), so a cancel that succeeds is never
// reported as failed by the window.
inline constexpr int corvalenCloudCancelTimeoutMs = 45000;

// A remote project's name in menus and flashes: its name, else its slug, else "Remote project".
juce::String corvalenCloudProjectLabel(const CorvalenCloudProject& project);
// Whether the linked remote and a listed project are one project: by id when either has one,
// else by owner and slug (exact, case-sensitive).
bool corvalenIsLinkedCloudProject(const CorvalenCloudRemote& remote, const CorvalenCloudProject& project);

// A cloud reply of another project: stamped for another generation or folder, or naming another
// project root. Unstamped replies (generation 0) are judged by their project root only.
bool corvalenCloudResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                            int64_t projectGeneration);
