/*
 * Checks the cache's sharing, expiry, mutation handling and limits by counting how often the
 * request function really runs. Gated requests hold a call in flight while other threads or a
 * mutation act on the cache, and the promises fix the order of those steps. Counting requests then
 * show whether a reply came from the cache or from a new call.
 */
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

cloudStatusPlanKey keyFor(std::string root) {
  cloudStatusPlanKey key;
  key.root = std::move(root);
  key.origin = "https://pelmo.test";
  return key;
}

// A request that blocks until released, counting its calls.
struct GatedRequest {
  // The gate outlives its calls in each test, since the returned function keeps a pointer to it.
  std::atomic<int> calls{0};
  std::promise<void> started;
  std::promise<void> releaser;
  std::shared_future<void> release;
  GatedRequest() : release(releaser.get_future().share()) {}
  cloudStatusPlanCache::Request fn(std::string body = "{\"ok\":true}") {
    return [this, body](const store::Context&) {
      // Only the first call signals, because setting a promise twice throws; a second call would
      // then show in the count rather than as an exception.
      if (calls++ == 0) started.set_value();
      release.wait();
      return cloudStatusPlanResult{body, {}};
    };
  }
};

// Until the second request waits for the first one's call (a fixed pause loses that race on a
// loaded machine, and the request then runs alone).
void waitForWaiters(cloudStatusPlanCache& cache) {
  testing_support::waitUntil([&] { return cache.waiting() > 0; });
  ASSERT_EQ(cache.waiting(), 1u);
}

// Holds calls by reference, so the counter must outlive the function; body and err are copied.
cloudStatusPlanCache::Request counting(std::atomic<int>& calls, std::string body = "{}", base::Error err = {}) {
  return [&calls, body, err](const store::Context&) {
    calls++;
    return cloudStatusPlanResult{body, err};
  };
}

TEST(CloudStatusCacheTest, ConcurrentRequestsShareOneCallAndRepliesLiveTwoSeconds) {
  base::FakeClock clock;
  cloudStatusPlanCache cache(clock);
  GatedRequest gated;
  auto owner = std::async(std::launch::async, [&] { return cache.get(store::Context(), gated.fn(), keyFor("/a")); });
  // The entry is inserted before the request runs, so once this returns the second thread is sure
  // to find it unfinished.
  gated.started.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return cache.get(store::Context(), gated.fn(), keyFor("/a")); });
  waitForWaiters(cache);
  gated.releaser.set_value();
  EXPECT_EQ(owner.get().body, "{\"ok\":true}");
  EXPECT_EQ(waiter.get().body, "{\"ok\":true}");
  EXPECT_EQ(gated.calls.load(), 1);

  std::atomic<int> calls{0};
  // 1.5 s is inside the 2 s lifetime. The counting request would answer "{}", so the old body
  // proves a hit.
  clock.advance(1500ms);
  EXPECT_EQ(cache.get(store::Context(), counting(calls), keyFor("/a")).body, "{\"ok\":true}");
  EXPECT_EQ(calls.load(), 0);
  // Now 2.5 s after the reply, so the entry has expired and the request runs once.
  clock.advance(1000ms);
  EXPECT_EQ(cache.get(store::Context(), counting(calls, "{\"n\":2}"), keyFor("/a")).body, "{\"n\":2}");
  EXPECT_EQ(calls.load(), 1);
  cloudStatusPlanKey other = keyFor("/a");
  other.account = 7;  // another signed-in account is another key
  cache.get(store::Context(), counting(calls), other);
  EXPECT_EQ(calls.load(), 2);
}

TEST(CloudStatusCacheTest, MutationsBypassAndOvertakeRepliesInFlight) {
  cloudStatusPlanCache cache;
  GatedRequest gated;
  auto owner = std::async(std::launch::async, [&] { return cache.get(store::Context(), gated.fn(), keyFor("/a")); });
  gated.started.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return cache.get(store::Context(), gated.fn(), keyFor("/a")); });
  waitForWaiters(cache);
  // Begins with the call still in flight: the generation moves on from the one the owner noted,
  // and its reply is refused on return.
  cache.begin();
  gated.releaser.set_value();
  cloudStatusPlanResult ownerResult = owner.get();
  EXPECT_EQ(ownerResult.error.message(), kCloudStatusChanged);
  EXPECT_EQ(ownerResult.body, "{\"ok\":true}") << "the owner keeps its own reply";
  EXPECT_EQ(waiter.get().error.message(), kCloudStatusChanged);

  std::atomic<int> calls{0};
  cache.get(store::Context(), counting(calls), keyFor("/a"));
  cache.get(store::Context(), counting(calls), keyFor("/a"));
  EXPECT_EQ(calls.load(), 2) << "while a change runs every status asks the service";
  EXPECT_EQ(cache.size(), 0u);
  cache.end();
  // With the mutation ended, the first request calls and is kept and the second hits it, which
  // takes the count from 2 to 3.
  cache.get(store::Context(), counting(calls), keyFor("/a"));
  cache.get(store::Context(), counting(calls), keyFor("/a"));
  EXPECT_EQ(calls.load(), 3);
}

TEST(CloudStatusCacheTest, FailuresLargeBodiesAndFullTablesAreNotKept) {
  cloudStatusPlanCache cache;
  std::atomic<int> calls{0};
  // The failed reply is not kept, so the next request for the same key calls again.
  EXPECT_TRUE(cache.get(store::Context(), counting(calls, "", base::Error::New("offline")), keyFor("/a")).error);
  EXPECT_TRUE(cache.get(store::Context(), counting(calls), keyFor("/a")).error.ok());
  EXPECT_EQ(calls.load(), 2);
  // One byte over the limit: the reply is returned but not stored, so both requests for this key
  // call, from 2 to 4.
  cache.get(store::Context(), counting(calls, std::string(cloudStatusPlanCache::kMaxBody + 1, ' ')), keyFor("/big"));
  cache.get(store::Context(), counting(calls), keyFor("/big"));
  EXPECT_EQ(calls.load(), 4);

  // An exception comes back as an ordinary failed result instead of leaving get().
  auto throwing = [](const store::Context&) -> cloudStatusPlanResult { throw std::runtime_error("bug"); };
  EXPECT_EQ(cache.get(store::Context(), throwing, keyFor("/t")).error.message(), "Cloud status refresh failed.");

  // 32 requests in flight fill the table: the next key calls the service and keeps nothing.
  GatedRequest gated;
  std::vector<std::future<cloudStatusPlanResult>> inFlight;
  std::atomic<int> gatedStarted{0};
  // The finished entry left under "/a" gives way when room is needed, so all 32 requests get an
  // entry.
  for (int i = 0; i < 32; i++) {
    inFlight.push_back(std::async(std::launch::async, [&, i] {
      return cache.get(store::Context(),
                       [&](const store::Context&) {
                         gatedStarted++;
                         gated.release.wait();
                         return cloudStatusPlanResult{"{}", {}};
                       },
                       keyFor("/k" + std::to_string(i)));
    }));
  }
  // Each request starts only after its entry is in the table, so 32 starts mean 32 unfinished
  // entries and nothing for prune to evict.
  EXPECT_TRUE(testing_support::waitUntil([&] { return gatedStarted.load() == 32; }));
  const size_t before = cache.size();
  cache.get(store::Context(), counting(calls), keyFor("/new"));
  EXPECT_EQ(calls.load(), 5);
  EXPECT_EQ(cache.size(), before);
  // Must come before the futures are collected, as each call is blocked on this gate.
  gated.releaser.set_value();
  for (auto& f : inFlight) f.get();

  store::Context cancelled = store::Context::WithCancel();
  cancelled.cancel();
  // The context is checked before the table or the request is touched, so the count stays at 5.
  EXPECT_TRUE(cache.get(cancelled, counting(calls), keyFor("/c")).error);
  EXPECT_EQ(calls.load(), 5);
}

}  // namespace
}  // namespace tamsel
