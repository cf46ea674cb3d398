// The cloud link of a project as read straight from its store folder (remote.json), kept by the
// processor so the editor can show the saved link before the helper answers.
#pragma once

#include "plugin/HelperResult.h"

struct CorvalenLocalCloudConnection {
  bool found = false;
  CorvalenCloudRemote remote;
  juce::String storeRoot;  // the store's project folder
  juce::String text;       // the remote.json content, or "missing"
};
