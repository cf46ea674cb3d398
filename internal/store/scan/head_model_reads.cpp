/*
 * Decodes set models ahead of need on one background thread, which is started by the first request
 * that needs it. Requests join a queue, and the thread takes the next one only while no
 * StatusInProgress object is alive. The queue, the status count and the running flag are shared
 * under one mutex.
 */
#include "internal/store/scan/head_model_reads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/store/scan/change_lists.h"
#include "internal/store/objects/manifests.h"

namespace store {

namespace {

struct backgroundHeadModelReader {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::pair<std::string, AbletonSetEntry>> queue;
  bool running = false;
  size_t statuses = 0;  // in progress

  void run() {
    for (;;) {
      std::pair<std::string, AbletonSetEntry> next;
      {
        std::unique_lock<std::mutex> lock(mu);
        // The condition is tested again after each wake-up. A read already under way is not
        // stopped when a status begins, since the lock is not held while reading.
        wake.wait(lock, [&] { return !queue.empty() && statuses == 0; });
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

// Never destroyed: its thread serves the process until it exits.
backgroundHeadModelReader& headModelReader() {
  static backgroundHeadModelReader* reader = new backgroundHeadModelReader();
  return *reader;
}

}  // namespace

StatusInProgress::StatusInProgress() {
  backgroundHeadModelReader& reader = headModelReader();
  const std::lock_guard<std::mutex> lock(reader.mu);
  // A count and not a flag, because statuses may overlap; reading resumes after the last one ends.
  ++reader.statuses;
}

StatusInProgress::~StatusInProgress() {
  backgroundHeadModelReader& reader = headModelReader();
  const std::lock_guard<std::mutex> lock(reader.mu);
  if (--reader.statuses == 0) reader.wake.notify_one();
}

// Leaves out a model being read at the moment, which has already left the queue.
size_t headModelReadsWaiting() {
  backgroundHeadModelReader& reader = headModelReader();
  const std::lock_guard<std::mutex> lock(reader.mu);
  return reader.queue.size();
}

void readHeadModelInBackground(const std::string& projectFolder, const AbletonSetEntry& set) {
  if (!headModelsKeptDecoded() || set.Manifest.empty() || storedModelDecoded(projectFolder, set.Manifest)) return;
  backgroundHeadModelReader* reader = &headModelReader();
  std::lock_guard<std::mutex> lock(reader->mu);
  // A model already waiting for the same folder is not queued twice.
  for (const auto& [folder, queued] : reader->queue) {
    if (folder == projectFolder && queued.Manifest == set.Manifest) return;
  }
  if (!reader->running) {
    try {
      std::thread([reader] { reader->run(); }).detach();
    } catch (const std::system_error&) {
      return;  // the status after the edit reads the model itself
    }
    // Set only once the thread exists, so a failed start is tried again by the next request.
    reader->running = true;
  }
  reader->queue.emplace_back(projectFolder, set);
  reader->wake.notify_one();
}

}  // namespace store
