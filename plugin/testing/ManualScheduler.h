// A scheduler on a clock the test moves by hand: one-shot callbacks run when the test advances
// `now` past their time, in time order (then in the order they were asked for).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "plugin/runtime/Clock.h"

namespace pelmo_testing {

template <typename Time>
class ManualSchedulerOn : public CorvalenEditorScheduler {
 public:
  explicit ManualSchedulerOn(Time& now) : now(now) {}
  void callAfterDelay(int delayMs, std::function<void()> callback) override {
    pending.push_back({now + static_cast<Time>(std::max(1, delayMs)), sequence++, std::move(callback)});
  }
  void advance(Time ms) {
    const auto end = now + ms;
    for (;;) {
      auto next = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (next == pending.end() || next->due > end) break;
      now = next->due;
      auto callback = std::move(next->callback);
      pending.erase(next);
      callback();
    }
    now = end;
  }

 private:
  struct Pending {
    Time due;
    uint64_t order;
    std::function<void()> callback;
  };
  Time& now;
  std::vector<Pending> pending;
  uint64_t sequence = 0;
};

}  // namespace pelmo_testing
