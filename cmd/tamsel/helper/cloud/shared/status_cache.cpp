/*
 * Shares status calls through a map of entries guarded by one mutex. The first request for a key
 * inserts an unfinished entry, runs the call without the lock, then fills the entry and wakes
 * those waiting on it. A generation number taken at insertion shows on return whether a mutation
 * began or ended meanwhile.
 */
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"

#include <exception>

namespace tamsel {

namespace {
// A waiter looks at its own context this often: the context has no signal of its own.
constexpr std::chrono::milliseconds kWaitSlice{20};
}  // namespace

cloudStatusPlanCache& cloudStatusPlanCache::shared() {
  static cloudStatusPlanCache* cache = new cloudStatusPlanCache;  // outlives every request thread
  return *cache;
}

void cloudStatusPlanCache::begin() {
  std::lock_guard<std::mutex> lock(mu_);
  // Raised here and in end(), so a call that overlaps either edge sees a different number.
  // mutations_ is a count because changes may overlap, and each begin() needs its end().
  generation_++;
  mutations_++;
  // Drops only the map's references: the owner and the waiters hold the entry themselves and still
  // get its result.
  entries_.clear();
}

void cloudStatusPlanCache::end() {
  std::lock_guard<std::mutex> lock(mu_);
  generation_++;
  mutations_--;
  entries_.clear();
}

size_t cloudStatusPlanCache::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

size_t cloudStatusPlanCache::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

cloudStatusPlanResult cloudStatusPlanCache::waitFor(const store::Context& ctx, const EntryPtr& entry) {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  while (!entry->finished) {
    if (base::Error err = ctx.err()) {
      --waiting_;
      return {{}, err};
    }
    // Releases mu_ while asleep, which lets the owner finish the entry; the loop then rechecks
    // both the entry and the context.
    entry->done.wait_for(lock, kWaitSlice);
  }
  --waiting_;
  return {entry->error ? std::string() : entry->body, entry->error};
}

void cloudStatusPlanCache::prune(base::TimePoint now) {
  auto soonest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = *it->second;
    if (!entry.finished) {
      ++it;
      continue;
    }
    if (now >= entry.expires) {
      it = entries_.erase(it);
      continue;
    }
    if (soonest == entries_.end() || entry.expires < soonest->second->expires) soonest = it;
    ++it;
  }
  // Evicts the finished entry nearest expiry to make room for one more. Unfinished entries are
  // never evicted, so a table full of them stays full.
  if (entries_.size() >= kMaxEntries && soonest != entries_.end()) entries_.erase(soonest);
}

namespace {

// Runs the request; an exception is an abnormal end, never escaping the request's thread.
cloudStatusPlanResult perform(const store::Context& ctx, const cloudStatusPlanCache::Request& request,
                              bool* abnormal) {
  try {
    return request(ctx);
  } catch (const std::exception&) {
  } catch (...) {
  }
  if (abnormal) *abnormal = true;
  return {{}, base::Error::New("Cloud status refresh failed.")};
}

}  // namespace

cloudStatusPlanResult cloudStatusPlanCache::get(const store::Context& ctx, const Request& request,
                                                const cloudStatusPlanKey& key) {
  if (base::Error err = ctx.err()) return {{}, err};
  EntryPtr owned;
  uint64_t generation = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const base::TimePoint now = clock_.now();
    if (mutations_ > 0) {
      lock.unlock();
      return perform(ctx, request, nullptr);
    }
    if (auto it = entries_.find(key); it != entries_.end()) {
      EntryPtr entry = it->second;
      if (!entry->finished) {
        lock.unlock();
        return waitFor(ctx, entry);
      }
      if (now < entry->expires) return {entry->error ? std::string() : entry->body, entry->error};
      entries_.erase(it);
    }
    prune(now);
    if (entries_.size() >= kMaxEntries) {
      lock.unlock();
      return perform(ctx, request, nullptr);
    }
    owned = std::make_shared<Entry>();
    entries_[key] = owned;
    generation = generation_;
  }

  bool abnormal = false;
  cloudStatusPlanResult result = perform(ctx, request, &abnormal);

  std::lock_guard<std::mutex> lock(mu_);
  // Only the error is replaced: the owner's result keeps its body, while waiters get an empty one.
  if (!abnormal && generation_ != generation) result.error = base::Error::New(kCloudStatusChanged);
  owned->body = result.error ? std::string() : result.body;
  owned->error = result.error;
  // The lifetime counts from the reply, so a slow call doesn't use it up.
  owned->expires = clock_.now() + kLifetime;
  owned->finished = true;
  if (result.error || owned->body.size() > kMaxBody) {
    // A mutation may have cleared the map and a later request put its own entry under this key;
    // comparing pointers leaves that one alone. Waiters still receive an oversized body from the
    // entry they hold.
    if (auto it = entries_.find(key); it != entries_.end() && it->second == owned) entries_.erase(it);
  }
  owned->done.notify_all();
  return result;
}

}  // namespace tamsel
