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
  // A context that ends with parent (giving parent's error) or by its own cancel(): a pool of
  // workers stops on its first failure without cancelling the caller.
  static Context WithParent(const Context& parent) {
    Context ctx = WithCancel();
    ctx.state_->parent = parent.state_;
    return ctx;
  }
  // A cancellable context that also ends at the deadline.
  static Context WithDeadline(std::chrono::steady_clock::time_point deadline) {
    Context ctx = WithCancel();
    ctx.state_->deadline = deadline;
    return ctx;
  }

  // A context that ends with parent or at the deadline, whichever comes first.
  static Context WithDeadline(const Context& parent, std::chrono::steady_clock::time_point deadline) {
    Context ctx = WithParent(parent);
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
  base::Error err() const { return errOf(state_); }

 private:
  struct State {
    std::mutex mu;
    base::Error err;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::shared_ptr<State> parent;
  };
  static base::Error errOf(const std::shared_ptr<State>& state) {
    if (!state) return {};
    std::shared_ptr<State> parent;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (!state->err && state->deadline && std::chrono::steady_clock::now() >= *state->deadline) {
        state->err = base::Error::New(kDeadlineExceeded.name, &kDeadlineExceeded);
      }
      if (state->err) return state->err;
      parent = state->parent;
    }
    return errOf(parent);
  }
  std::shared_ptr<State> state_;
};

}  // namespace store
