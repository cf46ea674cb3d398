// The poll coalescer. Every open plug-in window polls the same helper from its timer; polls
// are named by a key, and identical polls share one request: a result of the key that is fresh
// enough is handed out again without a request, and a poll arriving while its key's request is
// in flight waits for that request. The process-wide read revision (raised around every changing
// helper request) keeps a cached or in-flight result from being reused once a change started or
// ended after that result's request began.
//
// Message thread only: the poller has no lock. An entry is shared between the map and its
// request in flight, so an entry replaced while its request runs still gets that result.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "plugin/helper/HelperResult.h"
#include "plugin/helper/HelperWorkQueue.h"

class CorvalenHelperPoller {
 public:
  using Work = std::function<CorvalenHelperResult()>;
  using Completion = std::function<void(const CorvalenHelperResult&)>;
  using QueueAccess = std::function<CorvalenHelperWorkQueue&()>;
  using RevisionRead = std::function<uint64_t()>;

  struct Entry {
    uint64_t readRevision = 0;      // the read revision when the last request started
    double lastCompletionMs = 0;    // clock at the last delivery; 0 before the first
    bool hasResult = false;         // `result` may be reused
    CorvalenHelperResult result;    // the last delivered result, failed ones included
    std::vector<Completion> waiters;  // waiting for the request in flight, in joining order
  };

  // An entry without waiters is dropped once its last delivery is older than this.
  static constexpr double entryLifetimeMs = 10000;

  // Defaults: the process's work queue, the transport's read revision, the high-resolution
  // millisecond counter. Tests inject their own.
  CorvalenHelperPoller();
  CorvalenHelperPoller(QueueAccess queue, RevisionRead readRevision, CorvalenMillisecondClock clock);

  // The process's poller; registers its stop (removing every entry) with the registry once.
  static CorvalenHelperPoller& shared();

  // Serves the poll from the key's fresh result, joins its request in flight, or starts one on
  // Lane::control ("health", "helper-restart") or Lane::polls (every other key). The completion
  // runs on the message thread, synchronously when served from the cache; nothing runs while
  // the host is terminating.
  void request(const juce::String& key, int maxAgeMs, Work work, Completion completion);

  // The registry's stop callback.
  void removeAllEntries() { entries.clear(); }

  std::shared_ptr<Entry> entryFor(const juce::String& key) const;
  size_t entryCount() const { return entries.size(); }

 private:
  QueueAccess queue;
  RevisionRead readRevision;
  CorvalenMillisecondClock clock;
  std::map<juce::String, std::shared_ptr<Entry>> entries;  // ordered by code point

  JUCE_DECLARE_NON_COPYABLE(CorvalenHelperPoller)
};

// The lane of a poll key: exactly "health" and "helper-restart" run on Lane::control.
CorvalenHelperWorkQueue::Lane corvalenPollLane(const juce::String& key);
