// A stand-in for the plug-in window in tests of its helper calls: it holds a project folder and
// a project generation, counts its web-state publications, and calls the helper the way the
// editor does, through corvalenRunAsync and corvalenRunPoll on the queue and poller it is given.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "plugin/editor/EditorRequests.h"

namespace pelmo_testing {

class EditorStandIn : public juce::Component {
 public:
  EditorStandIn(CorvalenHelperWorkQueue& queue, CorvalenHelperPoller& poller, juce::String folder,
                int64_t generation)
      : projectFolder(std::move(folder)), projectGeneration(generation), queue(queue), poller(poller) {}

  void publishWebState() { ++webStatePublications; }

  void runAsync(CorvalenHelperWork work, CorvalenHelperCompletion completion, bool urgent = false) {
    corvalenRunAsync(queue, *this, projectFolder, projectGeneration, std::move(work), std::move(completion), urgent);
  }
  void runPoll(const juce::String& key, int maxAgeMs, CorvalenHelperWork work, CorvalenHelperCompletion completion) {
    corvalenRunPoll(poller, *this, projectFolder, projectGeneration, key, maxAgeMs, std::move(work),
                    std::move(completion));
  }
  bool resultIsForAnotherProject(const CorvalenHelperResult& result) const {
    return corvalenResultIsForAnotherProject(result, projectFolder, projectGeneration);
  }

  juce::String projectFolder;
  int64_t projectGeneration;
  int webStatePublications = 0;

 private:
  CorvalenHelperWorkQueue& queue;
  CorvalenHelperPoller& poller;
};

}  // namespace pelmo_testing
