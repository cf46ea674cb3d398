// Refs: one small file per idea naming its newest checkpoint, moved only by compare-and-swap
// under the ref's lock file, after the new value has reached the ref log. Also loading
// checkpoint records and resolving the references users give (latest, main, idea names, full
// identifiers and unique prefixes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/records/commit.h"
#include "internal/store/fs/locks.h"

namespace store {

// A compare-and-swap found the ref moved by another writer; test with err.is(kVersionChanged).
inline constexpr base::ErrorKind kVersionChanged{"version changed while saving; try saving the snapshot again"};
base::Error errVersionChanged();

// S/commits/<digest>.json for an identifier with or without "sha256:". Build it only from an
// identifier that passed validObjectID.
std::string commitPath(const std::string& projectFolder, std::string_view id);

// Loads a checkpoint record by identifier. Its content is not re-hashed.
base::Result<Commit> LoadCommit(const std::string& projectFolder, std::string_view id);

// Resolves "", "latest", "current", "main", an idea id or name, a full identifier (with or
// without "sha256:") or a unique prefix of one to a checkpoint record.
base::Result<Commit> ResolveCommit(const std::string& projectFolder, std::string_view reference);

// The ref's identifier, trimmed; empty (no error) when the ref does not exist.
base::Result<std::string> readRef(const std::string& projectFolder, std::string_view ideaID);

// Sets a ref without comparing, under its lock (idea creation, refs received from the cloud).
base::Error writeRef(const std::string& projectFolder, std::string_view ideaID, std::string_view id);

// Locks of several refs, taken in ascending byte order of the ids and released in reverse.
class RefLocks {
 public:
  RefLocks() = default;
  explicit RefLocks(std::vector<LockHandle> locks) : locks_(std::move(locks)) {}
  RefLocks(RefLocks&&) noexcept = default;
  RefLocks& operator=(RefLocks&& other) noexcept;
  RefLocks(const RefLocks&) = delete;
  RefLocks& operator=(const RefLocks&) = delete;
  ~RefLocks() { release(); }

  // Releases every lock, the last taken first; runs at most once.
  void release();

 private:
  std::vector<LockHandle> locks_;
};

// Takes the exclusive, waiting locks of all named refs (duplicates once).
base::Result<RefLocks> lockRefs(const std::string& projectFolder, const std::vector<std::string>& ideaIDs);

// Moves the ref from expected ("" = no ref) to id under its lock; errVersionChanged when it moved.
base::Error compareAndSwapRef(const std::string& projectFolder, std::string_view ideaID, std::string_view expected,
                              std::string_view id);
// The same for a caller that already holds the ref's lock.
base::Error compareAndSwapRefLocked(const std::string& projectFolder, std::string_view ideaID,
                                    std::string_view expected, std::string_view id);
// Appends to the ref log, then replaces the ref file atomically. The caller holds the lock.
base::Error writeRefAtomically(const std::string& projectFolder, std::string_view ideaID, std::string_view id);

// Rebuilds missing or empty refs of the ideas record from their logs; a ref that names any
// checkpoint is left alone.
base::Error recoverLostRefs(const std::string& projectFolder);

}  // namespace store
