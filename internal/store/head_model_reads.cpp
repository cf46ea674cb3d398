#include "internal/store/head_model_reads.h"

#include <system_error>
#include <utility>

#include "internal/store/change_lists.h"
#include "internal/store/records/manifests.h"

namespace store {

headModelReads::headModelReads(std::string projectFolder) : folder_(std::move(projectFolder)) {}

headModelReads::~headModelReads() { finish(); }

void headModelReads::start(const Commit& head, std::string_view path) {
  if (!headModelsKeptDecoded() || !head.AbletonSets) return;
  const AbletonSetEntry* set = findSet(*head.AbletonSets, path);
  if (set == nullptr || set->Manifest.empty() || storedModelDecoded(folder_, set->Manifest)) return;
  AbletonSetEntry entry = *set;
  // Keyed by the path the scan knows the set by, which the comparison looks it up with.
  entry.Path = std::string(path);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  queue_.push_back(std::move(entry));
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: the comparison reads the model itself, as it would have.
      queue_.clear();
      return;
    }
  }
  wake_.notify_one();
}

void headModelReads::run() {
  for (;;) {
    AbletonSetEntry entry;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    std::shared_ptr<const ableton::Manifest> model;
    try {
      auto loaded = loadSetManifestForDiff(folder_, entry);
      if (loaded.ok()) model = std::move(loaded).value();
    } catch (...) {
      // Out of memory, say: the comparison tries again and reports what it finds.
    }
    if (!model) continue;
    std::lock_guard<std::mutex> lock(mu_);
    models_[entry.Path] = std::move(model);
  }
}

headModelsByPath headModelReads::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(models_, {});
}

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
