/*
 * Lets polls with the same key share one run of work and reuses its result while it is young
 * enough and the read revision is unchanged. A request is answered from the entry, joins the
 * flight under way, or starts one on the work queue, whose delivery stores the result and calls
 * the waiters. Neither request nor delivery takes a lock, so they must not run concurrently.
 */
#include "plugin/helper/HelperPoller.h"

#include <utility>

#include "plugin/helper/HelperTransport.h"
#include "plugin/runtime/HostShutdown.h"

CorvalenHelperWorkQueue::Lane corvalenPollLane(const juce::String& key) {
  return key == "health" || key == "helper-restart" ? CorvalenHelperWorkQueue::Lane::control
                                                     : CorvalenHelperWorkQueue::Lane::polls;
}

CorvalenHelperPoller::CorvalenHelperPoller()
    : CorvalenHelperPoller([]() -> CorvalenHelperWorkQueue& { return CorvalenHelperWorkQueue::shared(); },
                           [] { return corvalenHelperReadRevision().load(std::memory_order_acquire); },
                           corvalenMillisecondCounter) {}

CorvalenHelperPoller::CorvalenHelperPoller(QueueAccess queue, RevisionRead readRevision,
                                           CorvalenMillisecondClock clock)
    : queue(std::move(queue)), readRevision(std::move(readRevision)), clock(std::move(clock)) {}

CorvalenHelperPoller& CorvalenHelperPoller::shared() {
  static auto* instance = [] {
    auto* poller = new CorvalenHelperPoller();
    corvalenOnHostWillTerminate([poller] { poller->removeAllEntries(); });
    return poller;
  }();
  return *instance;
}

std::shared_ptr<CorvalenHelperPoller::Entry> CorvalenHelperPoller::entryFor(const juce::String& key) const {
  const auto found = entries.find(key);
  return found == entries.end() ? nullptr : found->second;
}

void CorvalenHelperPoller::request(const juce::String& key, int maxAgeMs, Work work, Completion completion) {
  if (corvalenHostIsTerminating()) return;
  const double now = clock();

  // Entries with waiters stay whatever their age; dropping one would let the next poll start a
  // second flight for the same key.
  std::erase_if(entries, [now](const auto& item) {
    const auto& entry = *item.second;
    return entry.waiters.empty() && now - entry.lastCompletionMs > entryLifetimeMs;
  });

  auto& slot = entries[key];
  if (slot == nullptr) slot = std::make_shared<Entry>();
  const uint64_t revision = readRevision();

  // With maxAgeMs 1000 and a completion at 5000, a poll at 5999 is served from here and one at
  // 6000 is not.
  if (slot->hasResult && slot->readRevision == revision && now - slot->lastCompletionMs < maxAgeMs) {
    const CorvalenHelperResult cached = slot->result;  // the completion may poll again
    completion(cached);
    return;
  }

  // A change began or ended since this flight started: its result must not serve this poll.
  // The old entry keeps running for its own waiters.
  if (!slot->waiters.empty() && slot->readRevision != revision) slot = std::make_shared<Entry>();

  auto entry = slot;
  entry->hasResult = false;
  entry->waiters.push_back(std::move(completion));
  // Only the first waiter starts a flight; a later one shares its result, and the work it passed
  // is dropped.
  if (entry->waiters.size() != 1) return;

  // Taken before the work runs, so a change during the flight makes its result stale for later
  // polls.
  entry->readRevision = revision;
  // The job shares ownership of the entry, which therefore outlives its removal or replacement in
  // the map.
  queue().submit(
      [entry, work = std::move(work), clock = clock]() mutable -> CorvalenHelperWorkQueue::Delivery {
        CorvalenHelperResult result;
        try {
          if (work) result = work();
        } catch (...) {
          // A throw still yields a result, since waiters left in place would make later polls join
          // a flight that never ends.
          result = CorvalenHelperResult();
          result.message = "Pelmo request failed unexpectedly.";
        }
        return [entry = std::move(entry), result = std::move(result), clock = std::move(clock)] {
          entry->result = result;
          entry->hasResult = true;
          entry->lastCompletionMs = clock();
          // Detached before the calls because a waiter may poll the same key again and must find
          // an empty list and the stored result.
          auto waiters = std::move(entry->waiters);
          entry->waiters.clear();
          for (auto& waiter : waiters) {
            if (waiter) waiter(result);
          }
        };
      },
      corvalenPollLane(key));
}
