// The project folder's link to a remote project as the window knows it: the linked remote, the
// state the helper last reported for it, and the sentence that explains that state (the remote
// label's tooltip shows it). Cloud replies change it; the remote-project flows read the link and
// note why the helper refused one. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/helper/HelperResult.h"

struct CorvalenCloudLink {
  CloudState state = CloudState::checking;
  juce::String stateName = "checking";
  juce::String message;
  CorvalenCloudRemote remote;
};
