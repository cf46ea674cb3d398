// Stored set models kept decoded, by manifest file. The status of an edited set compares the
// working set with the head's stored model, and decoding a large one takes a good part of a
// second each time the window asks. A stored model is write-once and named by its content, so an
// entry never goes stale; the cache is bounded by the models' approximate memory, least recently
// used first, and a save drops its store's models (the head they served has moved on).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "internal/ableton/model.h"

namespace store {

class storedModelCache {
 public:
  explicit storedModelCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  std::shared_ptr<const ableton::Manifest> find(const std::string& path);
  // A model larger than the whole bound is not kept.
  void store(const std::string& path, std::shared_ptr<const ableton::Manifest> model);
  // Drops the models stored under the folder (a store's manifests folder).
  void dropUnder(const std::string& folder);
  size_t totalBytes();
  size_t entryCount();

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<const ableton::Manifest> model;
    size_t bytes;
  };
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  size_t total_ = 0;
  size_t maxBytes_;
};

// The process-wide instance (bounded to 256 MiB of models); never destroyed.
storedModelCache& processStoredModelCache();

}  // namespace store
