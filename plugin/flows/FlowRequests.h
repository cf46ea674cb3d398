// The helper requests of the window's flows that the typed client does not already make:
// restoring a snapshot into a new folder, creating an idea and switching the current idea. Each
// goes only to a helper that proved it holds the run's token, blocks its worker thread up to its
// time-out, returns one result and never throws; none runs on the message thread.
#pragma once

#include "plugin/helper/HelperResult.h"

// POST /restore {"projectRoot", "checkpointId", "destination"} (120000 ms); on success `shortId`
// and the message "Restored snapshot <shortId>" (empty without a short identifier).
CorvalenHelperResult corvalenRequestRestore(const juce::String& projectRoot, const juce::String& checkpointId,
                                            const juce::String& destination);

// POST /ideas/create {"projectRoot", "name"} (120000 ms): the idea starts from the current idea's
// latest checkpoint in the helper's default sibling folder. On success `projectRoot` (the new
// idea's folder), `idea` and the message "Created idea <name>".
CorvalenHelperResult corvalenRequestCreateIdea(const juce::String& projectRoot, const juce::String& name);

// POST /ideas/switch {"projectRoot", "idea"} (30000 ms). On success `idea` and the message
// "Switched to <name>". A reply whose idea is not current changed nothing and is a failure.
CorvalenHelperResult corvalenRequestSwitchIdea(const juce::String& projectRoot, const juce::String& ideaId);

// Whether a status shows work that must be saved before an idea action: a change sentence or
// record with text, or a changed file with a path.
bool statusHasChanges(const CorvalenHelperResult& status);
