// Reports finished uploads to the service while the other uploads go on: one report call at a
// time, each carrying every report that finished while the previous call was out (at most 64),
// so a plan of hundreds of small objects costs a handful of calls, and no report ever waits for
// company once the service is free to take it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

class CloudUploadFinalizer {
 public:
  static constexpr size_t kBatch = 64;
  using Finalize = std::function<base::Error(const store::Context&, const std::vector<pluginCloudObject>&)>;

  // onError gets the first failed call's failure (wrapped as a finalization failure); the
  // finalizer stops after it.
  CloudUploadFinalizer(const store::Context& ctx, Finalize finalize, std::function<void(base::Error)> onError);
  ~CloudUploadFinalizer();
  CloudUploadFinalizer(const CloudUploadFinalizer&) = delete;
  CloudUploadFinalizer& operator=(const CloudUploadFinalizer&) = delete;

  // Queues a finished object's report; waits while a whole batch is already waiting.
  base::Error enqueue(pluginCloudObject report);
  // Reports queued and not yet taken by a call.
  size_t waiting();
  // No more reports: sends what is waiting and returns when the last call has returned.
  void closeAndWait();

 private:
  void run();

  store::Context ctx_;
  Finalize finalize_;
  std::function<void(base::Error)> onError_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<pluginCloudObject> queue_;
  bool closed_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace tamsel
