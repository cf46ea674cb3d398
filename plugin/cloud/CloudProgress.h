// The one-line wording of a running cloud transfer ("Uploading · 1.2 MB of 5 MB · 24%"), the
// key by which the editor notices that a new stage began, and which cloud states mean that the
// linked remote project cannot be reached. Pure functions.
#pragma once

#include "plugin/helper/HelperResult.h"

juce::String corvalenCloudProgressStageKey(const CorvalenCloudProgress& progress);
// `fraction`: the share of the stage the editor estimates as done; -1 while it has none.
juce::String corvalenCloudStageMessage(const CorvalenCloudProgress& progress, double fraction);
bool corvalenCloudStateIsUnavailableLinkedProject(const juce::String& stateName);
