// The cloud link of a project as read straight from its store folder (remote.json), kept by the
// processor so the editor can show the saved link before the helper answers, and used when the
// helper cannot refresh the cloud status.
#pragma once

#include "plugin/helper/HelperResult.h"

struct CorvalenLocalCloudConnection {
  // The store answers for certain: a link was read, or the store shows there is none (found with
  // an empty remote). Not found means the store cannot tell and the helper must be asked.
  bool found = false;
  CorvalenCloudRemote remote;
  juce::String storeRoot;  // the store folder whose remote.json was consulted
  juce::String text;       // the remote.json content, "missing", or empty for an unusable folder
};

// Reads only local files, never the helper; safe on the message thread. Every failure to read
// or parse the store's files is "not found", never an error: a folder that is not absolute, not
// a folder, or whose store folder is a link or holds a repository.json that is not a readable
// JSON object gives the defaults; a remote.json that is a link, a pipe, a folder, over the size
// cap, not text or without a project identifier gives not found with the text "missing".
CorvalenLocalCloudConnection loadLocalCloudConnection(const juce::String& projectFolder);
