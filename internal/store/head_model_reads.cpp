#include "internal/store/head_model_reads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/store/change_lists.h"
#include "internal/store/records/manifests.h"

namespace store {

namespace {

struct backgroundHeadModelReader {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::pair<std::string, AbletonSetEntry>> queue;
  bool running = false;

  void run() {
    for (;;) {
      std::pair<std::string, AbletonSetEntry> next;
      {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait(lock, [&] { return !queue.empty(); });
        next = std::move(queue.front());
        queue.pop_front();
      }
      try {
        // Kept decoded by the read itself (loadSharedManifest); a failure is the next status's
        // to report.
        if (!storedModelDecoded(next.first, next.second.Manifest)) (void)loadSetManifestForDiff(next.first, next.second);
      } catch (...) {
      }
    }
  }
};

}  // namespace

void readHeadModelInBackground(const std::string& projectFolder, const AbletonSetEntry& set) {
  if (!headModelsKeptDecoded() || set.Manifest.empty() || storedModelDecoded(projectFolder, set.Manifest)) return;
  // Never destroyed: its thread serves the process until it exits.
  static backgroundHeadModelReader* reader = new backgroundHeadModelReader();
  std::lock_guard<std::mutex> lock(reader->mu);
  for (const auto& [folder, queued] : reader->queue) {
    if (folder == projectFolder && queued.Manifest == set.Manifest) return;
  }
  if (!reader->running) {
    try {
      std::thread([] { reader->run(); }).detach();
    } catch (const std::system_error&) {
      return;  // the status after the edit reads the model itself
    }
    reader->running = true;
  }
  reader->queue.emplace_back(projectFolder, set);
  reader->wake.notify_one();
}

}  // namespace store
