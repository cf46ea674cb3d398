/*
 * Keeps the bytes of Ableton set files, and where they fit the models parsed from them, under a
 * key of absolute root, content identifier and parser version. get answers from entries_, waits
 * for a load of the same key found in flights_, or runs load itself without holding mu_. raw takes
 * the bytes from the entry, while parse uses the model just loaded, then the kept JSON, then a new
 * parse of the bytes. mu_ guards the entries, their recency order, the flights and the byte total;
 * each flight has its own mutex for its result. A shared entry is not modified: keepModelText puts
 * an extended copy in its place.
 */
#include "internal/store/objects/set_content_cache.h"

#include <exception>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"

namespace store {

base::Error errAbletonSetChanged() { return base::Error::New(kAbletonSetChanged.name, &kAbletonSetChanged); }

// total_ is the sum of these sizes, so an entry's texts must not change while it is listed. Only
// the texts count, not the containers around them.
size_t abletonCacheEntry::size() const {
  size_t n = key.root.size() + key.blob.size() + raw.size() + manifest.size();
  if (parseErr) n += parseErr.message().size();
  return n;
}

abletonContentCache::abletonContentCache(AbletonContentCacheOptions options)
    : maxEntries_(options.maxEntries),
      maxBytes_(options.maxBytes),
      readFile_(std::move(options.readFile)),
      parse_(std::move(options.parse)) {
  if (!readFile_) readFile_ = [](const std::string& path) { return readFileBytes(path, kSetFileMaxBytes); };
  if (!parse_) {
    parse_ = [](std::string_view bytes, const std::string& root) {
      return ableton::ParseBytes(bytes, std::filesystem::path(root));
    };
  }
}

namespace {

// The model's compact JSON when it fits in room bytes; past that the text is not kept.
std::optional<std::string> modelTextWithin(const ableton::Manifest& model, size_t room, base::Error& err) {
  std::string text;
  bool fits = true;
  err = base::json::marshalTo(model, base::json::Style::Compact, [&](std::string_view piece) {
    // After one piece fails to fit, the later ones are dropped even if they are short, or the text
    // would have a gap. With room 10 and pieces of 6, 5 and 2 bytes, the second would make 11, so
    // the text is discarded and the third ignored.
    if (!fits) return;
    if (text.size() + piece.size() <= room) {
      text.append(piece);
      return;
    }
    fits = false;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(text);
  });
  // No text has two meanings, so callers must look at err: set means encoding failed, unset means
  // the text was too long.
  if (err || !fits) return std::nullopt;
  return text;
}

}  // namespace

// Runs without mu_ held. A failed parse still returns an entry, with parseErr set, so it can be
// cached; a failed read, changed content or failed encoding returns an error and leaves nothing to
// cache.
base::Result<std::shared_ptr<const abletonCacheEntry>> abletonContentCache::load(const std::string& path,
                                                                                 const abletonCacheKey& key,
                                                                                 std::optional<ableton::Manifest>* model) {
  auto bytes = readFile_(path);
  if (!bytes.ok()) return bytes.error();
  // The file may have changed since the caller learned its identifier. Without this check, other
  // bytes would be cached under this key and served to later callers.
  if (base::objectId(*bytes) != key.blob) {
    auto changed = errAbletonSetChanged();
    return base::Error::Wrap(changed.message() + ": " + path, changed);
  }
  auto entry = std::make_shared<abletonCacheEntry>();
  entry->key = key;
  auto parsed = parse_(*bytes, key.root);
  // Moved only after parsing, because the parser was given a view of these bytes.
  entry->raw = std::move(bytes).value();
  if (!parsed.ok()) {
    // Parse errors are answers too: the same bytes fail the same way every time.
    entry->parseErr = parsed.error();
    return std::shared_ptr<const abletonCacheEntry>(std::move(entry));
  }
  if (model != nullptr) {
    // The caller takes the parsed model itself; its JSON is kept only if it is asked for again.
    *model = std::move(parsed).value();
    return std::shared_ptr<const abletonCacheEntry>(std::move(entry));
  }
  // Asked for the bytes: the caller comes back for the model, decoded from its JSON when the
  // cache can hold that, else parsed again from the bytes.
  const size_t room = maxBytes_ > entry->size() ? maxBytes_ - entry->size() : 0;
  base::Error encoded;
  if (auto text = modelTextWithin(*parsed, room, encoded)) {
    entry->manifest = std::move(*text);
  } else if (encoded) {
    return encoded;
  } else {
    // Tells parse not to try keeping the JSON again on each later request.
    entry->tooLarge = true;
  }
  return std::shared_ptr<const abletonCacheEntry>(std::move(entry));
}

// Encoding happens without mu_, so the entry is looked up twice: first to spare useless work, then
// again because it may have been evicted or replaced meanwhile.
void abletonContentCache::keepModelText(const std::shared_ptr<const abletonCacheEntry>& entry,
                                        const ableton::Manifest& model) {
  // Call with mu_ held. It compares pointers and not only keys, so an entry loaded anew, or one
  // another thread has already extended, does not count as this one.
  auto cached = [&] {
    auto it = entries_.find(entry->key);
    return it != entries_.end() && *it->second == entry;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!cached()) return;
  }
  // With a limit of 100 bytes and an entry of 70, the JSON may take 30. For an entry of 120 the
  // test gives 0, where unsigned subtraction would wrap to a huge number.
  const size_t room = maxBytes_ > entry->size() ? maxBytes_ - entry->size() : 0;
  // Other callers may hold the old entry, so the text goes into a copy.
  auto kept = std::make_shared<abletonCacheEntry>(*entry);
  base::Error encoded;
  if (auto text = modelTextWithin(model, room, encoded)) {
    kept->manifest = std::move(*text);
  } else if (encoded) {
    return;
  } else {
    kept->tooLarge = true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!cached()) return;
  auto it = entries_.find(entry->key);
  // Both sizes are read before kept is moved into the list node. The map points at that node, so
  // the key and the place in the recency order stay as they are.
  total_ += kept->size();
  total_ -= entry->size();
  *it->second = std::move(kept);
  trimLocked();
}

// Call with mu_ held. Drops entries from the least recently used end until both limits hold.
void abletonContentCache::trimLocked() {
  while (!recency_.empty() && (entries_.size() > maxEntries_ || total_ > maxBytes_)) {
    auto last = std::prev(recency_.end());
    total_ -= (*last)->size();
    // The key belongs to the entry the list node holds, so the map is cleared first; erasing the
    // node may free the entry.
    entries_.erase((*last)->key);
    recency_.erase(last);
  }
}

base::Result<std::shared_ptr<const abletonCacheEntry>> abletonContentCache::get(const std::string& path,
                                                                                const std::string& root,
                                                                                std::string_view blob) {
  return get(path, root, blob, nullptr);
}

base::Result<std::shared_ptr<const abletonCacheEntry>> abletonContentCache::get(
    const std::string& path, const std::string& root, std::string_view blob, std::optional<ableton::Manifest>* model) {
  abletonCacheKey key;
  // A root is made absolute so that its relative and absolute spellings share an entry; an empty
  // root stays empty.
  if (!root.empty()) {
    auto abs = base::absPath(root);
    if (!abs.ok()) return abs.error();
    key.root = std::move(abs).value();
  }
  key.blob = std::string(blob);
  key.version = ableton::kManifestParserVersion;

  std::shared_ptr<abletonCacheFlight> flight;
  {
    // One hold of the lock covers the lookup, joining a flight and registering a new one, so two
    // callers cannot both start loading the same key.
    std::unique_lock<std::mutex> lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      // splice moves the node without copying it, so the iterator kept in entries_ stays valid.
      recency_.splice(recency_.begin(), recency_, it->second);
      return *it->second;
    }
    if (auto it = flights_.find(key); it != flights_.end()) {
      auto waiting = it->second;
      waiting_.fetch_add(1);
      // The loader needs mu_ to publish its result, so waiting with it held would block both. The
      // copied pointer keeps the flight alive after it leaves flights_.
      lock.unlock();
      std::unique_lock<std::mutex> flightLock(waiting->mu);
      waiting->cv.wait(flightLock, [&] { return waiting->done; });
      waiting_.fetch_sub(1);
      if (waiting->err) return waiting->err;
      // The model may be absent, for instance when the loading caller wanted only the bytes; parse
      // then works from the entry.
      if (model != nullptr && waiting->model) *model = *waiting->model;
      return waiting->entry;
    }
    flight = std::make_shared<abletonCacheFlight>();
    flights_[key] = flight;
  }

  base::Result<std::shared_ptr<const abletonCacheEntry>> result = base::Error::New("Ableton cache load did not run");
  // Exceptions become errors so that the flight is always completed. If one escaped, the waiters
  // would never wake and later callers for the key would join them.
  try {
    result = load(path, key, model);
  } catch (const std::exception& e) {
    result = base::Error::New(std::string("Ableton cache load panicked: ") + e.what());
  } catch (...) {
    result = base::Error::New("Ableton cache load panicked: unknown failure");
  }

  {
    std::lock_guard<std::mutex> lock(mu_);
    // An entry larger than the whole limit is returned but not listed, since trimming for it would
    // push out all the others first. Errors are not kept, so the next call loads again.
    if (result.ok() && maxEntries_ > 0 && (*result)->size() <= maxBytes_) {
      recency_.push_front(*result);
      entries_[key] = recency_.begin();
      total_ += (*result)->size();
    }
    trimLocked();
    // Done under the same lock as the insertion, so a later caller does not miss both the flight
    // and an entry that was kept.
    flights_.erase(key);
  }
  {
    std::lock_guard<std::mutex> flightLock(flight->mu);
    if (result.ok()) {
      flight->entry = *result;
      // Callers waiting on this load share the model it parsed; no new one can join now.
      if (model != nullptr && *model && flight.use_count() > 1) {
        // flights_ has given up its reference, so a use count above 1 means a waiter; without one,
        // copying the model is spared.
        flight->model = std::make_shared<const ableton::Manifest>(**model);
      }
    } else {
      flight->err = result.error();
    }
    flight->done = true;
  }
  flight->cv.notify_all();
  return result;
}

// Returns the bytes even when they did not parse; parseErr is not consulted.
base::Result<std::string> abletonContentCache::raw(const std::string& path, const std::string& root,
                                                   std::string_view blob) {
  auto entry = get(path, root, blob);
  if (!entry.ok()) return entry.error();
  return (*entry)->raw;
}

// For a set that fits the cache, three calls in a row go three ways: the first loads and returns
// the parsed model, the second parses the kept bytes and stores the JSON, and the third decodes
// that JSON.
base::Result<ableton::Manifest> abletonContentCache::parse(const std::string& path, const std::string& root,
                                                           std::string_view blob) {
  modelRequests_.fetch_add(1, std::memory_order_relaxed);
  std::optional<ableton::Manifest> loaded;
  auto entry = get(path, root, blob, &loaded);
  if (!entry.ok()) return entry.error();
  if ((*entry)->parseErr) return (*entry)->parseErr;
  if (loaded) return std::move(*loaded);
  if (!(*entry)->manifest.empty()) return ableton::readManifestJSON((*entry)->manifest);
  // Parsed again from the kept bytes: a model too large to keep every time, any other the second
  // time it is asked for, when its JSON is kept for the requests after.
  auto parsed = parse_((*entry)->raw, (*entry)->key.root);
  if (parsed.ok() && !(*entry)->tooLarge) keepModelText(*entry, *parsed);
  return parsed;
}

uint64_t abletonContentCache::modelRequests() const { return modelRequests_.load(std::memory_order_relaxed); }

size_t abletonContentCache::waitingCallers() const { return waiting_.load(); }

size_t abletonContentCache::entryCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

size_t abletonContentCache::totalBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

abletonContentCache& processAbletonContentCache() {
  // Allocated and not deleted, so code still running while the process exits can go on using it.
  static abletonContentCache* cache = new abletonContentCache();
  return *cache;
}

base::Result<std::string> abletonSetBytesCached(const std::string& path, const std::string& root,
                                                std::string_view blob) {
  return processAbletonContentCache().raw(path, root, blob);
}

base::Result<ableton::Manifest> parseAbletonFileCached(const std::string& path, const std::string& root,
                                                       std::string_view blob) {
  return processAbletonContentCache().parse(path, root, blob);
}

}  // namespace store
