// Destination claims: how a restore into a new folder marks that folder as its own from before
// its first file is written until its last file is on disk.
//
// The record ".tamsel/restore-destination.lock" in the destination is both the claim and its
// lock file. Its presence with the lock held means a restore is running; its presence without a
// live lock and without ".tamsel/restore-destination.done" means a restore stopped half-way, and
// the folder is reclaimed by the next restore into it and refused by store::Init. Two restores
// never write into one folder: the record is created exclusively and then locked without waiting.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/locks.h"

namespace store {

// The record's content, compact JSON plus a newline.
struct restoreDestinationRecord {
  int64_t Version = 1;  // "version"
  bool Created = false;  // "created": the claim made the folder, so undoing removes it
  std::string Idea;     // "idea", omitted when empty
};
void writeJSON(base::json::Writer& w, const restoreDestinationRecord& v);
base::Error readJSON(const base::json::Value& v, restoreDestinationRecord& out);

// A held claim. Move-only; dropping a claim that was neither released nor undone gives up its
// lock and leaves the folder unfinished, exactly as a crash would.
class restoreDestinationClaim {
 public:
  restoreDestinationClaim() = default;
  restoreDestinationClaim(std::string dest, bool created, std::string idea, LockHandle lock)
      : dest_(std::move(dest)), created_(created), idea_(std::move(idea)), lock_(std::move(lock)) {}
  restoreDestinationClaim(restoreDestinationClaim&&) noexcept = default;
  restoreDestinationClaim& operator=(restoreDestinationClaim&&) noexcept = default;

  const std::string& dest() const { return dest_; }
  bool created() const { return created_; }
  const std::string& idea() const { return idea_; }

  // Flushes every folder and regular file under the destination, then the disk cache. Files in
  // notWritten (links to files the restore found already in place) were not written by it.
  base::Error sync(const std::set<std::string>& notWritten = {}) const;
  // Removes the record under the lock (or marks the folder done), gives up the lock.
  base::Error release();
  // sync, then release.
  base::Error finish(const std::set<std::string>& notWritten = {});
  // Removes what the restore put into the destination; never fails.
  void undo();
  void releaseLock() { lock_.release(); }

 private:
  std::string dest_;
  bool created_ = false;
  std::string idea_;
  LockHandle lock_;
};

// Claims an absent or empty destination (absolute) for a restore; idea is empty for a plain one.
// True only when looking the destination up says it does not exist. Any other failure to look
// (permissions, a loop of links, an I/O error) counts as an existing folder: a claim that
// believed it made the folder would remove it all when undone.
bool destinationMissing(const std::string& dest);

base::Result<restoreDestinationClaim> claimRestoreDestination(const std::string& dest, const std::string& idea);

// The check store::Init runs before it creates anything in a folder.
base::Error refuseUnfinishedRestoreDestination(const std::string& folder);

// Reclaims a folder a stopped restore left: a claim holding the folder with only its record, or
// nothing when there is no unfinished restore there.
base::Result<std::optional<restoreDestinationClaim>> reclaimUnfinishedDestination(const std::string& dest);
// Releases an unfinished idea folder whose idea is recorded with this folder; true when it did.
base::Result<bool> finishRecordedIdeaDestination(restoreDestinationClaim& claim);

std::string restoreDestinationPath(const std::string& dest);
std::string restoreDestinationDonePath(const std::string& dest);
bool restoreDestinationFinished(const std::string& dest);
base::Error clearUnfinishedDestination(const std::string& dest);
base::Error writeRestoreDestinationRecord(const std::string& recordPath, const restoreDestinationRecord& record);
base::Error syncRestoreDestinationPaths(const std::vector<std::string>& paths);
bool holdsOnlyRestoreDestinationRecord(const std::string& dest);
bool holdsOnlyEmptyStoreFolder(const std::string& dest);
base::Error removeReleasedRestoreDestinationRecord(const std::string& recordPath);
base::Error errRestoreDestinationRunning(const std::string& dest);

}  // namespace store
