// How much a local HTTP server reads, in all, from connections it has refused and only drains
// before closing them (read and dropped, so that the refusal is not lost to a reset). A limit per
// connection alone lets a program that streams junk and reconnects as soon as it is closed keep
// the server reading at full speed; one allowance shared by every draining connection bounds it:
// at most `bytes` in each `period`, and a connection that finds it spent waits for the next
// period (its own drain deadline still ends it), so its peer's sends stall meanwhile.
//
// Plain data without clocks; the server's one thread (or its own lock) guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace tamsel::local_http {

class DrainAllowance {
 public:
  using Clock = std::chrono::steady_clock;

  DrainAllowance(std::size_t bytes, Clock::duration period) : bytes_(bytes), period_(period) {}

  // Up to `wanted` bytes of the allowance at `now`; 0 when this period's is spent.
  std::size_t take(std::size_t wanted, Clock::time_point now) {
    if (now >= periodEnd_) {
      periodEnd_ = now + period_;
      left_ = bytes_;
    }
    const std::size_t granted = std::min(wanted, left_);
    left_ -= granted;
    return granted;
  }
  // Bytes taken but not read after all.
  void giveBack(std::size_t bytes) { left_ = std::min(bytes_, left_ + bytes); }
  // When a spent allowance is whole again.
  Clock::time_point renewed() const { return periodEnd_; }

 private:
  std::size_t bytes_;
  Clock::duration period_;
  std::size_t left_ = 0;
  Clock::time_point periodEnd_ = Clock::time_point::min();
};

}  // namespace tamsel::local_http
