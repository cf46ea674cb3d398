#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "plugin/helper/HelperResult.h"

// One request of a cloud flow to the helper: a POST (or GET) of a /cloud route read as a cloud
// reply, or, when `call` is set, that typed client call (path and body then only describe it).
// `urgent` runs it on the control lane (the cancel), beside the upload on the user-action lane.
struct CorvalenCloudRequest {
  juce::String path;
  juce::String body;
  int timeoutMs = 0;
  bool urgent = false;
  juce::String method = "POST";
  std::function<CorvalenHelperResult()> call;
};
