#include "cmd/tamsel/cloud/cloud_upload_finalizer.h"

#include <chrono>

#include "cmd/tamsel/cloud/cloud_upload.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"

namespace tamsel {

namespace {

// The store's context cannot be waited on: waits are cut into pieces this long, so a
// cancellation is seen promptly.
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

CloudUploadFinalizer::CloudUploadFinalizer(const store::Context& ctx, Finalize finalize,
                                           std::function<void(base::Error)> onError)
    : ctx_(ctx), finalize_(std::move(finalize)), onError_(std::move(onError)) {
  thread_ = std::thread([this] { run(); });
}

CloudUploadFinalizer::~CloudUploadFinalizer() { closeAndWait(); }

base::Error CloudUploadFinalizer::enqueue(pluginCloudObject report) {
  std::unique_lock<std::mutex> lock(mu_);
  while (queue_.size() >= kBatch && !stopped_) {
    if (ctx_.err()) return errCloudSyncCanceled();
    room_.wait_for(lock, kPoll);
  }
  // A stopped finalizer has told its failure; the report goes nowhere.
  if (stopped_) return ctx_.err() ? errCloudSyncCanceled() : base::Error();
  queue_.push_back(std::move(report));
  ready_.notify_all();
  return {};
}

size_t CloudUploadFinalizer::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void CloudUploadFinalizer::closeAndWait() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CloudUploadFinalizer::run() {
  auto stop = [this] {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    room_.notify_all();
  };
  for (;;) {
    std::vector<pluginCloudObject> batch;
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (queue_.empty() && !closed_) {
        if (ctx_.err()) break;
        ready_.wait_for(lock, kPoll);
      }
      if (ctx_.err() || queue_.empty()) {  // cancelled, or closed and drained
        lock.unlock();
        stop();
        return;
      }
      // Whatever finished while the previous call was out goes now, without waiting for more.
      while (!queue_.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    room_.notify_all();
    if (base::Error err = finalize_(ctx_, batch)) {
      onError_(base::Error::Wrap(err.message(), err, &kCloudUploadFinalizationError));
      stop();
      return;
    }
  }
}

}  // namespace tamsel
