// The caller's cancellation handle for long store operations (fetching objects from the cloud,
// restores). It reports an error once the request is cancelled or its deadline has passed; the
// operations test it between steps and hand it on to the cloud fetcher.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/base/error.h"

namespace store {

inline constexpr base::ErrorKind kContextCanceled{"context canceled"};
inline constexpr base::ErrorKind kDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  // A context that is never cancelled.
  Context() = default;

  // A context that cancel() ends; copies share the state.
  static Context WithCancel() {
    Context ctx;
    ctx.state_ = std::make_shared<State>();
    return ctx;
  }
  // A cancellable context that also ends at the deadline.
  static Context WithDeadline(std::chrono::steady_clock::time_point deadline) {
    Context ctx = WithCancel();
    ctx.state_->deadline = deadline;
    return ctx;
  }

  // Ends the context with "context canceled" (or the given error); the first call wins.
  void cancel(base::Error reason = {}) const {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->err) return;
    state_->err = reason ? reason : base::Error::New(kContextCanceled.name, &kContextCanceled);
  }

  // The context's error: empty while it runs.
  base::Error err() const {
    if (!state_) return {};
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->err && state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
      state_->err = base::Error::New(kDeadlineExceeded.name, &kDeadlineExceeded);
    }
    return state_->err;
  }

 private:
  struct State {
    std::mutex mu;
    base::Error err;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  std::shared_ptr<State> state_;
};

}  // namespace store
