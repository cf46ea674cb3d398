// The ideas of a project as the plug-in lists them: reading one idea of a helper reply, the
// answer for an ideas route that did not reply with JSON, the rules that complete and correct a
// list for the folder the window shows, and a read-only fallback that builds the list from the
// store's own files when the helper cannot answer. Free functions without state; they read the
// store files afresh on every call (the helper replaces them by rename, so a read sees a whole
// file) and never write them.
#pragma once

#include "plugin/helper/HelperResult.h"

// The idea of a reply object: "id", "name" and "projectRoot" as texts, "current" only when JSON
// true; a null object gives the default idea.
CorvalenIdea parseIdea(const juce::DynamicObject* object);

// {"main", "Main", no folder, current}.
CorvalenIdea mainIdea();

// The store folder (the one holding ideas.json) of a project folder: the folder's own ".tamsel",
// or for an alternate idea's folder the "storeRoot" of its repository.json (absolute, "~", or
// relative to the own ".tamsel"). Not checked for existence.
juce::File repositoryRootForProject(const juce::String& projectFolder);

// Gives a "main" idea without a folder the store folder's parent, when the store folder is a
// ".tamsel" folder.
void fillMainProjectFolder(juce::Array<CorvalenIdea>& ideas, const juce::File& storeFolder);

// Marks as current the idea whose folder is `projectFolder`, unless the list already marks it,
// or marks an alternate without a folder.
void normalizeCurrentIdeaForFolder(juce::Array<CorvalenIdea>& ideas, const juce::String& projectFolder);

// An ideas-route reply that is no JSON object: 404 means the running helper predates the route.
CorvalenHelperResult makeIdeasEndpointError(int httpStatus);

// What changes when the project's ideas change (one created, renamed or made current, here, in
// another window or from the command line): the modification times and sizes of the store
// folder's ideas.json and the folder's own workspace.json, as one text. Reads no file's content
// beyond repository.json; cheap enough for every status poll (a worker thread's).
juce::String ideasStamp(const juce::String& projectFolder);

// The ideas from ideas.json and workspace.json alone, with the message "Loaded ideas locally";
// not ok with an empty message for an empty folder text, or for an alternate idea's folder whose
// store cannot be read.
CorvalenHelperResult loadIdeasFromLocalMetadata(const juce::String& projectFolder);
