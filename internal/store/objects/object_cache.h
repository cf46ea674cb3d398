// The disposable per-user object cache (blob files shared by all projects), its lease protocol
// and size trim, the verified atomic copy of a blob into place, and the store's search for a
// local copy of an object through every place it keeps objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/locks.h"

namespace store {

// One object of the cloud exchange.
struct CloudObject {
  std::string ID;         // "id"
  std::string Kind;       // "kind": "blob", "manifest", "session-manifest" or "checkpoint"
  int64_t Size = 0;       // "size", always written
  std::string LocalPath;  // not serialised: where the local copy is (or would be)
  std::string Name;       // not serialised: a blob's project-relative path
};
void writeJSON(base::json::Writer& w, const CloudObject& v);
base::Error readJSON(const base::json::Value& v, CloudObject& out);

// $PELMO_OBJECT_CACHE_DIR trimmed, else <user cache folder>/Pelmo/checkpoint-objects; absolute.
base::Result<std::string> configuredCloudObjectCacheRoot();
// The configured root checked (a real folder, not overlapping a library), created (0700) and
// with its links resolved. Nothing is remembered between calls.
base::Result<std::string> cloudObjectCacheRoot();
// <root>/<2 hex>/<64 hex>; the object need not exist, but what exists on the way must be a real
// folder and a regular file.
base::Result<std::string> CloudObjectCachePath(std::string_view id);

// A shared lease on the cache: while any lease is held, no trim deletes cached objects.
// release() runs at most once, from any thread; after unlocking it trims when a trim was asked for.
class CloudObjectLease {
 public:
  CloudObjectLease() = default;
  CloudObjectLease(CloudObjectLease&&) noexcept = default;
  CloudObjectLease& operator=(CloudObjectLease&& other) noexcept;
  CloudObjectLease(const CloudObjectLease&) = delete;
  CloudObjectLease& operator=(const CloudObjectLease&) = delete;
  ~CloudObjectLease() { release(); }
  void release();
  bool held() const;

 private:
  friend base::Result<CloudObjectLease> acquireCloudObjectLease(bool trimRequested);
  struct State;
  std::shared_ptr<State> state_;
};
base::Result<CloudObjectLease> acquireCloudObjectLease(bool trimRequested);
base::Result<CloudObjectLease> AcquireCloudObjectLease(bool trimRequested);

// The exclusive lock for trim and compaction, never waiting (busy: errCloudStorageBusy()).
base::Result<LockHandle> cloudCacheExclusive();
// $PELMO_OBJECT_CACHE_BYTES (default 256 MiB); not a nonnegative integer is an error.
base::Result<int64_t> cloudObjectCacheLimit();
// Trims when no lease is held (busy is success, nothing done).
base::Error TrimCloudObjectCache();
// Deletes the least recently used objects until the cache fits; the caller holds the exclusive lock.
base::Error trimCloudObjectCacheLocked();

// Copies source to target through a verified, flushed temporary file (".cache-*", 0600) and a
// rename; an existing target with the right size and content is left alone.
base::Error publishCloudCacheObject(const std::string& source, const std::string& target, std::string_view id,
                                    int64_t size);

// Streams the file through SHA-256 and compares with id: "<kind> checksum mismatch: got <id>".
base::Error verifyRawCloudObjectHash(const CloudObject& object);

// The first place holding the object as a regular file reached without links: project library,
// legacy place, global library, disposable cache (a hit there is touched); else the project
// library path. "" for an id that is not an object identifier. Contents are not checked.
std::string LookupObjectPath(const std::string& projectFolder, std::string_view id);

}  // namespace store
