// One process-wide cache of Ableton set contents: per (project folder, blob, parser version) the
// bytes read from disk and, once the same content is asked for a second time, the parsed set
// model (kept as compact JSON), bounded to 64 entries and 64 MiB. Most contents are asked for
// once (a status after an edit, a command run once), and encoding a large model costs about as
// much as parsing it. Only one thread loads a given content; others wait for its result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ableton/model.h"
#include "internal/base/error.h"

namespace store {

// The bytes at the path no longer hash to the blob the caller expected; test with
// err.is(kAbletonSetChanged).
inline constexpr base::ErrorKind kAbletonSetChanged{"Ableton set changed during scan"};
base::Error errAbletonSetChanged();

struct abletonCacheKey {
  std::string root;  // absolute project folder, "" when none
  std::string blob;
  int64_t version = 0;
  auto operator<=>(const abletonCacheKey&) const = default;
};

struct abletonCacheEntry {
  abletonCacheKey key;
  std::string raw;
  // Compact JSON of the set model, from the second request for it on; empty with a parse error.
  std::string manifest;
  base::Error parseErr;
  // The model's JSON would not fit in the cache: the entry keeps the bytes alone, and every
  // request for the model parses them again.
  bool tooLarge = false;
  size_t size() const;
};

struct abletonCacheFlight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::shared_ptr<const abletonCacheEntry> entry;
  // The model the load parsed, for callers that waited on it.
  std::shared_ptr<const ableton::Manifest> model;
  base::Error err;
};

struct AbletonContentCacheOptions {
  size_t maxEntries = 64;
  size_t maxBytes = 64u << 20;
  // Reads a whole file; the file system's read by default.
  std::function<base::Result<std::string>(const std::string& path)> readFile;
  // Parses a set's bytes with its project folder; ableton::ParseBytes by default.
  std::function<base::Result<ableton::Manifest>(std::string_view bytes, const std::string& root)> parse;
};

class abletonContentCache {
 public:
  explicit abletonContentCache(AbletonContentCacheOptions options = {});

  // A private copy of the set's bytes.
  base::Result<std::string> raw(const std::string& path, const std::string& root, std::string_view blob);
  // A freshly decoded set model owned by the caller, or the stored parse error.
  base::Result<ableton::Manifest> parse(const std::string& path, const std::string& root, std::string_view blob);
  // The shared lookup behind both. The path locates the bytes and is not part of the key.
  base::Result<std::shared_ptr<const abletonCacheEntry>> get(const std::string& path, const std::string& root,
                                                             std::string_view blob);

  size_t entryCount();
  size_t totalBytes();
  // How many set models were asked for through parse: each one a set the caller needed read.
  uint64_t modelRequests() const;
  // How many callers are waiting on another caller's load of the same content.
  size_t waitingCallers() const;

 private:
  using Recency = std::list<std::shared_ptr<const abletonCacheEntry>>;
  // With model, the caller that runs the load also receives the parsed model.
  base::Result<std::shared_ptr<const abletonCacheEntry>> get(const std::string& path, const std::string& root,
                                                             std::string_view blob,
                                                             std::optional<ableton::Manifest>* model);
  base::Result<std::shared_ptr<const abletonCacheEntry>> load(const std::string& path, const abletonCacheKey& key,
                                                              std::optional<ableton::Manifest>* model);
  // Keeps the model's JSON in place of entry (or marks it too large), when entry is still cached.
  void keepModelText(const std::shared_ptr<const abletonCacheEntry>& entry, const ableton::Manifest& model);
  // Drops the least recently used entries beyond the bounds; the caller holds mu_.
  void trimLocked();

  std::mutex mu_;
  std::map<abletonCacheKey, Recency::iterator> entries_;
  std::map<abletonCacheKey, std::shared_ptr<abletonCacheFlight>> flights_;
  Recency recency_;
  size_t maxEntries_;
  size_t maxBytes_;
  size_t total_ = 0;
  std::atomic<uint64_t> modelRequests_{0};
  std::atomic<size_t> waiting_{0};
  std::function<base::Result<std::string>(const std::string&)> readFile_;
  std::function<base::Result<ableton::Manifest>(std::string_view, const std::string&)> parse_;
};

// The process-wide instance; never destroyed.
abletonContentCache& processAbletonContentCache();

// The set's bytes and its parsed model through the process-wide cache. The caller passes the
// path of a file whose content it expects to be blob.
base::Result<std::string> abletonSetBytesCached(const std::string& path, const std::string& root,
                                                std::string_view blob);
base::Result<ableton::Manifest> parseAbletonFileCached(const std::string& path, const std::string& root,
                                                       std::string_view blob);

}  // namespace store
