// A short-lived shared cache of the service's "projectStatus" replies. The plug-in polls cloud
// status several times a second and several windows may ask about one project at once: each
// reply is kept for 2 s and concurrent requests for one key share one call. Every
// state-changing request of the helper brackets itself with beginMutation and endMutation;
// while one runs nothing is shared or kept, and a reply that was in flight when one started or
// ended is refused, so status never shows the state from before a change.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct cloudStatusPlanKey {
  std::string root;    // the absolute project folder
  std::string origin;  // the web service origin in use
  std::array<uint8_t, 32> remote{};  // SHA-256 of the link record's JSON
  std::array<uint8_t, 32> token{};   // SHA-256 of the access token held in memory
  uint64_t account = 0;              // the helper's account generation
  auto operator<=>(const cloudStatusPlanKey&) const = default;
};

// A reply (its JSON body) and the failure of the request, if any.
struct cloudStatusPlanResult {
  std::string body;
  base::Error error;
};

class cloudStatusPlanCache {
 public:
  using Request = std::function<cloudStatusPlanResult(const store::Context&)>;
  static constexpr std::chrono::seconds kLifetime{2};
  static constexpr size_t kMaxEntries = 32;
  static constexpr size_t kMaxBody = 1048576;

  explicit cloudStatusPlanCache(const base::Clock& clock = base::systemClock()) : clock_(clock) {}

  // The helper's one cache, bracketed around every state-changing request.
  static cloudStatusPlanCache& shared();
  static void beginMutation() { shared().begin(); }
  static void endMutation() { shared().end(); }

  void begin();
  void end();
  cloudStatusPlanResult get(const store::Context& ctx, const Request& request, const cloudStatusPlanKey& key);
  size_t size();
  // Requests waiting for another request's call to the service.
  size_t waiting();

 private:
  struct Entry {
    bool finished = false;
    std::string body;
    base::Error error;
    base::TimePoint expires{};
    std::condition_variable done;
  };
  using EntryPtr = std::shared_ptr<Entry>;
  cloudStatusPlanResult waitFor(const store::Context& ctx, const EntryPtr& entry);
  void prune(base::TimePoint now);

  const base::Clock& clock_;
  std::mutex mu_;
  std::map<cloudStatusPlanKey, EntryPtr> entries_;
  uint64_t generation_ = 0;
  int64_t mutations_ = 0;
  size_t waiting_ = 0;
};

// The failure of a status reply that a change overtook.
inline constexpr const char* kCloudStatusChanged = "Cloud status changed while refreshing. Try again.";

}  // namespace tamsel
