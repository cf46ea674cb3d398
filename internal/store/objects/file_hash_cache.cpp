/*
 * Keeps the SHA-256 ids of files by absolute path, so that an unchanged file need not be read
 * again. The hash calls meet in hashOf, which asks recentLocked for a usable entry and otherwise
 * reads through readStableTo, then stores the result unless an invalidation came in meanwhile. A
 * stripe lock, chosen by path, serialises reads of one path and is taken before mu_, which guards
 * the maps, the list and the counters and is released during the read. The first path to be
 * watched starts a thread that turns watcher events into invalidations and sweeps idle entries.
 */
#include "internal/store/objects/file_hash_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/platform_fs.h"

namespace store {

namespace {

constexpr auto kWatchedWindow = std::chrono::seconds(300);
constexpr auto kUnwatchedWindow = std::chrono::seconds(30);
constexpr auto kIdleAge = std::chrono::seconds(300);
constexpr auto kSweepEvery = std::chrono::seconds(60);
constexpr int kReadAttempts = 3;

uint32_t fnv1a32(std::string_view text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

base::Error nonRegular(const std::string& path) {
  return base::Error::New("cannot snapshot non-regular file " + path);
}

}  // namespace

bool sameFileVersion(const FileInfo& a, const FileInfo& b) {
  if (!a.valid || !b.valid) return false;
  if (!a.isRegular() || !b.isRegular()) return false;
  if (a.device != b.device || a.inode != b.inode) return false;
  // Size and modification time can both be put back after a rewrite, so the change time is needed
  // to tell new bytes from old ones.
  return a.size == b.size && a.mode == b.mode && a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec &&
         sameChangeTime(a, b);
}

fileCache::fileCache(FileCacheOptions options) : options_(std::move(options)) {}

// Closing the watcher makes the thread's wait report kClosed. The join runs without mu_, because
// the thread takes mu_ in invalidateAll before it returns and would otherwise never end. Only then
// is the watcher released, since the thread uses it through a bare pointer.
fileCache::~fileCache() {
  std::unique_ptr<FileWatcher> watcher;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (watcher_) watcher_->close();
  }
  if (watchThread_.joinable()) watchThread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  watcher = std::move(watcher_);
}

// Needs mu_ held. The window runs from verified, which a hit leaves alone: an unwatched file read
// at 0 s is answered at 29 s and misses at 30 s, however often it was asked for in between. A hit
// renews only used and the place in the list. A miss removes nothing; that is left to the caller.
std::optional<FileHash> fileCache::recentLocked(const std::string& absPath, const FileInfo& version,
                                                CacheClock::time_point now) {
  auto it = entries_.find(absPath);
  if (it == entries_.end()) return std::nullopt;
  auto element = it->second;
  auto window = watches_.count(absPath) ? kWatchedWindow : kUnwatchedWindow;
  if (now - element->verified >= window || !sameFileVersion(element->info, version)) return std::nullopt;
  element->used = now;
  lru_.splice(lru_.begin(), lru_, element);
  return FileHash{element->blob, version};
}

std::optional<FileHash> fileCache::recent(const std::string& path, const FileInfo& status) {
  if (!status.isRegular()) return std::nullopt;
  auto abs = base::absPath(path);
  if (!abs.ok()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  return recentLocked(*abs, status, options_.now());
}

base::Result<FileHash> fileCache::hashTo(const std::string& path, bool fresh, int copyFd) {
  return hashOf(path, fresh, copyFd, nullptr);
}

base::Result<FileHash> fileCache::hashWithStatus(const std::string& path, const FileInfo& status) {
  return hashOf(path, false, -1, &status);
}

base::Result<FileHash> fileCache::hashOf(const std::string& path, bool fresh, int copyFd, const FileInfo* known) {
  const bool mustRead = fresh || copyFd >= 0;
  auto absResult = base::absPath(path);
  if (!absResult.ok()) return absResult.error();
  const std::string abs = std::move(absResult).value();
  // One path is never read by two threads at once; the second usually hits the first's entry.
  std::lock_guard<std::mutex> stripe(stripes_[fnv1a32(abs) & 63]);

  auto state = known != nullptr && known->valid ? base::Result<FileInfo>(*known) : statPath(abs);
  if (!state.ok()) {
    invalidate(abs);
    return state.error();
  }
  if (!state->isRegular()) {
    // Whatever was cached for the path described another file; a hint must not outlive it.
    invalidate(abs);
    return nonRegular(abs);
  }

  // Taken before the read, so that the time the read takes counts against the entry's window.
  const auto now = options_.now();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!mustRead) {
      if (std::optional<FileHash> hit = recentLocked(abs, *state, now)) return *hit;
    }
    // The order matters: removeLocked also drops the watch, so the new one is set after it, and it
    // is set before the read so that a change during the read is reported. The generation and the
    // zero in inFlight_ are the marks that invalidateAll and invalidate move.
    if (auto it = entries_.find(abs); it != entries_.end()) removeLocked(it->second);
    watchLocked(abs);
    generation = generation_;
    inFlight_[abs] = 0;
  }

  auto read = readStableTo(abs, copyFd);

  std::lock_guard<std::mutex> lock(mu_);
  int invalidations = 0;
  if (auto it = inFlight_.find(abs); it != inFlight_.end()) {
    invalidations = it->second;
    inFlight_.erase(it);
  }
  if (!read.ok()) {
    if (auto it = entries_.find(abs); it != entries_.end()) removeLocked(it->second);
    return read.error();
  }
  if (invalidations == 0 && generation == generation_) {
    lru_.push_front(cachedFile{abs, read->info, read->blob, now, now});
    entries_[abs] = lru_.begin();
    while (lru_.size() > options_.limit) removeLocked(std::prev(lru_.end()));
  } else {
    // The file changed while it was read: hand the result back but keep nothing of it.
    unwatchLocked(abs);
  }
  return read;
}

base::Result<FileHash> fileCache::readStableTo(const std::string& absPath, int copyFd) {
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    // Each attempt starts with an empty target, or a retry would append to the bytes of the failed
    // one. ftruncate leaves the offset where it was, hence the seek.
    if (copyFd >= 0) {
      if (ftruncate(copyFd, 0) != 0) return base::Error::FromErrno(errno, "truncate copy of", absPath);
      if (lseek(copyFd, 0, SEEK_SET) < 0) return base::Error::FromErrno(errno, "seek copy of", absPath);
    }
    int fd;
    do {
      // O_NONBLOCK: a pipe swapped in after the state check must not block the read; the
      // state read through the descriptor then refuses it.
      fd = open(absPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::Error::FromErrno(errno, "open", absPath);
    auto before = fstatFd(fd, absPath);
    if (!before.ok()) {
      close(fd);
      return before.error();
    }
    if (!before->isRegular()) {
      close(fd);
      return nonRegular(absPath);
    }

    base::Sha256 digest;
    int64_t copied = 0;
    base::Error copyErr;
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        copyErr = base::Error::FromErrno(errno, "read", absPath);
        break;
      }
      if (n == 0) break;
      digest.update(std::string_view(buffer, static_cast<size_t>(n)));
      copied += n;
      // A write may take fewer bytes than offered: if 40000 of 65536 go out, the next round offers
      // the 25536 from offset 40000. Without a target the loop does not run.
      for (ssize_t off = 0; copyFd >= 0 && off < n;) {
        if (int injected = platform::injectedFault(platform::FaultPoint::kHashedCopyWrite)) {
          copyErr = base::Error::FromErrno(injected, "write copy of", absPath);
          break;
        }
        ssize_t w = write(copyFd, buffer + off, static_cast<size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          copyErr = base::Error::FromErrno(errno, "write copy of", absPath);
          break;
        }
        off += w;
      }
      if (copyErr) break;
    }
    if (options_.afterCopy) options_.afterCopy(absPath, attempt);
    auto after = fstatFd(fd, absPath);
    int closeErrno = close(fd) != 0 ? errno : 0;
    if (copyErr) return copyErr;
    if (!after.ok()) return after.error();
    if (closeErrno != 0) return base::Error::FromErrno(closeErrno, "close", absPath);

    // The descriptor stays on the file it opened even when a rename puts another one at the path,
    // so the path is queried as well. A result needs the byte count to match the first size and
    // the three states to agree; otherwise the next attempt starts over.
    auto current = statPath(absPath);
    if (!current.ok()) return current.error();
    if (copied == before->size && sameFileVersion(*before, *after) && sameFileVersion(*after, *current)) {
      return FileHash{"sha256:" + digest.finishHex(), *current, true};
    }
  }
  return base::Error::New("file changed while reading: " + absPath + "; try again after saving");
}

// The stripe keeps this from slipping in between the lookup and the store of a hashOf call for the
// same path. Input that cannot be recorded is skipped silently, which costs a later read and
// nothing more.
void fileCache::remember(const std::string& path, const std::string& blob, const FileInfo& info) {
  auto absResult = base::absPath(path);
  if (!absResult.ok()) return;
  const std::string abs = std::move(absResult).value();
  // No query of the file: an entry answers only a lookup that finds the file in the very version
  // given, so one the file has already left is never used, and the next hash reads the file.
  if (!info.isRegular()) return;
  std::lock_guard<std::mutex> stripe(stripes_[fnv1a32(abs) & 63]);
  const auto now = options_.now();
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = entries_.find(abs); it != entries_.end()) removeLocked(it->second);
  watchLocked(abs);
  lru_.push_front(cachedFile{abs, info, blob, now, now});
  entries_[abs] = lru_.begin();
  while (lru_.size() > options_.limit) removeLocked(std::prev(lru_.end()));
}

std::string fileCache::hint(const std::string& path) {
  auto abs = base::absPath(path);
  if (!abs.ok()) return {};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(*abs);
  return it == entries_.end() ? std::string() : it->second->blob;
}

// Takes no stripe: hashOf calls this with its stripe held, and an event must not wait for a read
// to end. During a read the entry is already gone, so the raised count is what stops hashOf from
// storing the result.
void fileCache::invalidate(const std::string& absPath) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = inFlight_.find(absPath); it != inFlight_.end()) ++it->second;
  if (auto it = entries_.find(absPath); it != entries_.end()) removeLocked(it->second);
  unwatchLocked(absPath);
}

void fileCache::invalidateAll() {
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
  while (!lru_.empty()) removeLocked(lru_.begin());
}

void fileCache::sweepIdle() {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = options_.now();
  for (auto it = lru_.end(); it != lru_.begin();) {
    --it;
    // No early stop at the first recent entry: a slow read puts its entry in front with the time
    // it began, so the list is not strictly ordered by used.
    if (now - it->used < kIdleAge) continue;
    auto victim = it;
    ++it;  // the element after the victim survives its removal
    removeLocked(victim);
  }
}

size_t fileCache::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

bool fileCache::watched(const std::string& absPath) {
  std::lock_guard<std::mutex> lock(mu_);
  return watches_.count(absPath) != 0;
}

void fileCache::watchLocked(const std::string& absPath) {
  if (!options_.watchEnabled) return;
  if (!started_) {
    // Set before the attempt, so a watcher that cannot be made is not tried again at the next
    // file.
    started_ = true;
    auto made = options_.makeWatcher ? options_.makeWatcher() : base::Result<std::unique_ptr<FileWatcher>>(
                                                                     base::Error::New("no file watcher"));
    // Without a watcher every entry simply lives by the short window.
    if (made.ok() && *made) {
      watcher_ = std::move(made).value();
      watchThread_ = std::thread([this, w = watcher_.get()] { watchEvents(w); });
    }
  }
  if (!watcher_ || watches_.count(absPath) || watches_.size() >= options_.maxWatches) return;
  // add returns an error, so the negation means success; only then does the path get the long
  // window.
  if (!watcher_->add(absPath)) watches_.insert(absPath);
}

void fileCache::unwatchLocked(const std::string& absPath) {
  auto it = watches_.find(absPath);
  if (it == watches_.end()) return;
  if (watcher_) watcher_->remove(absPath);
  watches_.erase(it);
}

void fileCache::removeLocked(Lru::iterator element) {
  // A copy, because erasing the list element destroys the string that unwatchLocked still needs.
  std::string path = element->path;
  entries_.erase(path);
  lru_.erase(element);
  unwatchLocked(path);
}

// Runs on the watcher thread until kClosed. A wait that ends without events still reaches the
// sweep check, and frequent events do not make sweeps frequent: waking at 5 s intervals, it sweeps
// at 60 s.
void fileCache::watchEvents(FileWatcher* watcher) {
  auto lastSweep = options_.now();
  for (;;) {
    auto events = watcher->wait(options_.pollInterval);
    for (const auto& event : events) {
      switch (event.type) {
        case WatchEvent::Type::kChange:
        case WatchEvent::Type::kDropped:
          invalidate(event.path);
          break;
        case WatchEvent::Type::kError:
          invalidateAll();
          break;
        case WatchEvent::Type::kClosed:
          invalidateAll();
          return;
      }
    }
    auto now = options_.now();
    if (now - lastSweep >= kSweepEvery) {
      sweepIdle();
      lastSweep = now;
    }
  }
}

fileCache& processFileCache() {
  static fileCache* cache = new fileCache(FileCacheOptions{});
  return *cache;
}

}  // namespace store
