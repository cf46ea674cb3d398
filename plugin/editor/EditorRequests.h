// How an editor window calls the helper: `corvalenRunAsync` for one-off requests and
// `corvalenRunPoll` for keyed, coalesced polls. Both stamp the result with the project folder
// and project generation current when the call was made, and hand it to the completion on the
// message thread only while the window still exists, then let the window publish its state.
// Completions that apply project data first ask `corvalenResultIsForAnotherProject`.
//
// The editor passes itself (a juce::Component with `publishWebState()`), its processor's project
// folder and its project generation; its `runAsync`, `runPoll` and `resultIsForAnotherProject`
// are one-line calls of these.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "plugin/helper/HelperPoller.h"
#include "plugin/helper/HelperResult.h"
#include "plugin/helper/HelperWorkQueue.h"
#include "plugin/runtime/HostShutdown.h"
#include "plugin/runtime/SameFolder.h"

using CorvalenHelperWork = std::function<CorvalenHelperResult()>;
using CorvalenHelperCompletion = std::function<void(const CorvalenHelperResult&)>;

inline constexpr const char* corvalenUnexpectedFailureMessage = "Pelmo request failed unexpectedly.";

// The one comparison of project folders, shared with the web layer's overlays.
using pelmo::sameFolder;

// Whether a stamped result belongs to another project than the window's current folder and
// generation: a different folder (unless the same by sameFolder) or a different generation.
bool corvalenResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                       int64_t projectGeneration);

// Runs the work on the queue (Lane::control when urgent, else Lane::actions). A work that throws
// gives a failed result with corvalenUnexpectedFailureMessage. Message thread only.
template <class Editor>
void corvalenRunAsync(CorvalenHelperWorkQueue& queue, Editor& editor, const juce::String& projectFolder,
                      int64_t projectGeneration, CorvalenHelperWork work, CorvalenHelperCompletion completion,
                      bool urgent) {
  juce::Component::SafePointer<Editor> window(&editor);
  queue.submit(
      [window = std::move(window), folder = projectFolder.trim(), projectGeneration, work = std::move(work),
       completion = std::move(completion)]() mutable -> CorvalenHelperWorkQueue::Delivery {
        CorvalenHelperResult result;
        try {
          if (work) result = work();
        } catch (...) {
          result = CorvalenHelperResult();
          result.message = corvalenUnexpectedFailureMessage;
        }
        result.requestProjectRoot = folder;
        result.requestGeneration = projectGeneration;
        return [window = std::move(window), result = std::move(result), completion = std::move(completion)] {
          if (window == nullptr) return;
          completion(result);
          if (auto* still = window.getComponent()) still->publishWebState();
        };
      },
      urgent ? CorvalenHelperWorkQueue::Lane::control : CorvalenHelperWorkQueue::Lane::actions);
}

// Polls through the poller under `key`; each waiter is stamped with its own call's folder and
// generation, also when it joined another window's request or was served from the cache.
// Message thread only.
template <class Editor>
void corvalenRunPoll(CorvalenHelperPoller& poller, Editor& editor, const juce::String& projectFolder,
                     int64_t projectGeneration, const juce::String& key, int maxAgeMs, CorvalenHelperWork work,
                     CorvalenHelperCompletion completion) {
  juce::Component::SafePointer<Editor> window(&editor);
  auto stamped = [window, folder = projectFolder.trim(), projectGeneration,
                  completion = std::move(completion)](const CorvalenHelperResult& result) {
    if (window == nullptr) return;
    auto copy = result;
    copy.requestProjectRoot = folder;
    copy.requestGeneration = projectGeneration;
    completion(copy);
    if (auto* still = window.getComponent()) still->publishWebState();
  };
  armHooks();
  poller.request(key, maxAgeMs, std::move(work), std::move(stamped));
}
