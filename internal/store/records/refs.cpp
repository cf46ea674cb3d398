/*
 * Reads checkpoint records and moves the refs that name each idea's newest one. References typed
 * by a user are narrowed step by step to a full identifier, which LoadCommit turns into a record
 * through the process-wide cache. Ref changes run under per-idea file locks: the identifier is
 * logged first, then the ref file is replaced, so recovery can later rebuild a missing ref from
 * the log. Callers of the Locked variant and of writeRefAtomically must already hold the idea's
 * lock.
 */
#include "internal/store/records/refs.h"


#include <algorithm>
#include <cctype>
#include <cerrno>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/object_id.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/records/ref_log.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/current_idea.h"

namespace store {

// Carries the kVersionChanged kind, so callers can tell a lost race from a real failure with is().
base::Error errVersionChanged() { return base::Error::New(kVersionChanged.name, &kVersionChanged); }

namespace {

base::Error invalidCheckpointID(std::string_view id) {
  return base::Error::New("invalid checkpoint id " + base::quoteExcerpt(id));
}

std::string refPath(const std::string& projectFolder, std::string_view ideaID) {
  return base::joinPath(base::joinPath(repositoryRoot(projectFolder), "refs"), ideaID);
}

// The lock file is named by the hash of the idea id, which gives a fixed-length name whatever the
// id.
std::string refLockPath(const std::string& projectFolder, std::string_view ideaID) {
  return base::joinPath(base::joinPath(repositoryRoot(projectFolder), "tmp/ref-locks"), base::sha256Hex(ideaID) + ".lock");
}

// ideaID selects the ref file, while label is only what the error message shows, such as the
// idea's name. An empty head means the ref is missing or blank.
base::Result<Commit> loadRefHead(const std::string& projectFolder, std::string_view ideaID, std::string_view label) {
  auto head = readRef(projectFolder, ideaID);
  if (!head.ok()) return head.error();
  if (head->empty()) return base::Error::New("idea " + base::quote(label) + " has no checkpoints");
  return LoadCommit(projectFolder, *head);
}

}  // namespace

// Takes an id with or without the prefix, but does not validate it; that is the caller's duty
// before the path is used.
std::string commitPath(const std::string& projectFolder, std::string_view id) {
  return base::joinPath(base::joinPath(repositoryRoot(projectFolder), "commits"), std::string(objectDigest(id)) + ".json");
}

// Returns the record as decoded, without hashing it against the id. Accepts a bare digest as well
// as a prefixed identifier, and hands out a copy, so callers may change it without touching the
// cached one.
base::Result<Commit> LoadCommit(const std::string& projectFolder, std::string_view id) {
  if (id.empty()) return base::Error::New("commit id is empty");
  // Only a well-formed digest may become a file name: a reference from a request or a damaged
  // record must not reach outside the commits folder.
  if (!validDigest(objectDigest(id))) return invalidCheckpointID(id);
  // The cache is keyed by path, so the path is built from the resolved folder and not from the
  // caller's spelling.
  auto root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::string path = commitPath(*root, id);
  checkpointRecordCache& cache = processCheckpointRecordCache();
  // Taken before the read: a file replaced meanwhile carries another status next time.
  base::Result<FileInfo> status = statPath(path);
  if (status.ok()) {
    if (std::shared_ptr<const Commit> kept = cache.find(path, *status, false)) return *kept;
  }
  Commit commit;
  if (auto err = readJSON(path, commit)) return err;
  cache.countDecode();
  // Stored with no checked record, so a reader that asks the cache for a verified one still gets a
  // miss. Without a status there is nothing to compare later, and the record is not kept.
  if (status.ok()) cache.store(path, *status, std::make_shared<const Commit>(commit), nullptr);
  return commit;
}

// Tries meanings in a fixed order: the current idea, main, a configured idea, a full digest, then
// a digest prefix. The order matters: an idea whose name looks like a digest prefix wins over the
// checkpoint.
base::Result<Commit> ResolveCommit(const std::string& projectFolder, std::string_view reference) {
  auto rootResult = absDir(projectFolder);
  if (!rootResult.ok()) return rootResult.error();
  const std::string& root = *rootResult;

  if (reference.empty() || reference == "latest" || reference == "current") {
    auto idea = currentIdeaID(root);
    if (!idea.ok()) return idea.error();
    return loadRefHead(root, *idea, *idea);
  }
  if (reference == "main") return loadRefHead(root, "main", "main");

  auto idea = resolveIdeaIfConfigured(root, reference);
  if (!idea.ok()) return idea.error();
  if (idea->has_value()) return loadRefHead(root, (*idea)->ID, (*idea)->Name);

  std::string_view digest = objectDigest(reference);
  if (validDigest(digest)) return LoadCommit(root, std::string(kObjectIDPrefix) + std::string(digest));

  std::string quoted = base::quoteExcerpt(reference);
  // Lists the commits folder and turns each file name that starts with prefix into an identifier:
  // with prefix "ab", "ab12….json" gives "sha256:ab12…". Names are not checked for being whole
  // digests here; LoadCommit does that before opening one.
  const auto matching = [&root](std::string_view prefix) -> base::Result<std::vector<std::string>> {
    std::string commitsDir = base::joinPath(repositoryRoot(root), "commits");
    base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(commitsDir, EntryDetail::kKind);
    if (!entries.ok()) return entries.error();
    std::vector<std::string> matches;
    for (const ListedEntry& entry : *entries) {
      if (entry.isDir) continue;
      std::string_view name = entry.name;
      if (name.ends_with(".json")) name.remove_suffix(5);
      if (name.starts_with(prefix)) matches.push_back(std::string(kObjectIDPrefix) + std::string(name));
    }
    return matches;
  };
  // Prefix matching needs at least one lower-case hexadecimal digit and nothing else; anything
  // else (separators, dots) names no checkpoint and never reaches the file system. Identifiers
  // are written in lower case everywhere: one typed in another case names none either, but the
  // refusal names the checkpoint it means when its lower-case form is one.
  if (digest.empty() || !isLowerHex(digest)) {
    std::string lower(digest);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.empty() && isLowerHex(lower)) {
      // Only a single match earns the hint. No match, several, or a failed listing all fall
      // through to the plain refusal.
      auto meant = matching(lower);
      if (meant.ok() && meant->size() == 1) {
        return base::Error::New("checkpoint " + quoted + " not found; did you mean " + base::quoteExcerpt(lower) + "?");
      }
    }
    return base::Error::New("checkpoint " + quoted + " not found");
  }

  // For prefix "3f", one record starting with it is loaded, none is reported as not found, and two
  // or more are refused as ambiguous instead of picking one.
  auto found = matching(digest);
  if (!found.ok()) return found.error();
  const std::vector<std::string>& matches = *found;
  if (matches.empty()) return base::Error::New("checkpoint " + quoted + " not found");
  if (matches.size() > 1) return base::Error::New("checkpoint prefix " + quoted + " is ambiguous");
  return LoadCommit(root, matches.front());
}

// A missing ref file gives an empty string, not an error, so callers must test for it. The content
// is trimmed but not checked as an identifier; LoadCommit does that when it is used.
base::Result<std::string> readRef(const std::string& projectFolder, std::string_view ideaID) {
  if (!validIdeaID(ideaID)) return invalidIdeaIDError(ideaID);
  auto data = readFileBytes(refPath(projectFolder, ideaID), kRefMaxBytes);
  if (!data.ok()) {
    if (data.error().is(base::kNotFound)) return std::string();
    return data.error();
  }
  return std::string(base::trimSpace(*data));
}

RefLocks& RefLocks::operator=(RefLocks&& other) noexcept {
  if (this != &other) {
    // Locks already held are let go before taking over the others; the self-assignment test above
    // keeps an object from releasing its own locks.
    release();
    locks_ = std::move(other.locks_);
  }
  return *this;
}

// Releases in the reverse of the order taken and leaves the set empty, so a second call does
// nothing.
void RefLocks::release() {
  while (!locks_.empty()) {
    locks_.back().release();
    locks_.pop_back();
  }
}

base::Result<RefLocks> lockRefs(const std::string& projectFolder, const std::vector<std::string>& ideaIDs) {
  // All ids are checked before the lock folder is made or any lock is taken, so a bad one has no
  // side effects.
  for (const auto& id : ideaIDs) {
    if (!validIdeaID(id)) return invalidIdeaIDError(id);
  }
  std::string lockDir = base::joinPath(repositoryRoot(projectFolder), "tmp/ref-locks");
  if (auto err = mkdirAll(lockDir, 0700)) return err;
  std::vector<std::string> sorted = ideaIDs;
  // One fixed total order for every writer (plain byte order) keeps overlapping lock sets from
  // deadlocking, in this process and in others.
  std::sort(sorted.begin(), sorted.end());
  // Duplicates must go: {"b", "a", "b"} becomes {"a", "b"}, so no lock is requested twice by the
  // same call.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<LockHandle> held;
  held.reserve(sorted.size());
  for (const auto& id : sorted) {
    auto lock = acquireCloudStorageLock(refLockPath(projectFolder, id), false, false, false);
    if (!lock.ok()) {
      // A failure part of the way through gives back the locks already taken, so the caller gets
      // either the whole set or none.
      RefLocks taken(std::move(held));
      taken.release();
      return lock.error();
    }
    held.push_back(std::move(lock).value());
  }
  return RefLocks(std::move(held));
}

// Takes no lock itself; its callers here hold the idea's lock, which keeps the log line and the
// ref replacement together against other writers.
base::Error writeRefAtomically(const std::string& projectFolder, std::string_view ideaID, std::string_view id) {
  if (!validIdeaID(ideaID)) return invalidIdeaIDError(ideaID);
  if (!validObjectID(id)) return invalidCheckpointID(id);
  // The log line is durable before the ref moves: a crash in between leaves the older ref and a
  // log that already names the newer checkpoint, never a ref the log does not know.
  if (auto err = appendRefLog(projectFolder, ideaID, id)) return err;
  std::string data(id);
  data.push_back('\n');
  return writeFileAtomically(refPath(projectFolder, ideaID), data, 0644);
}

base::Error writeRef(const std::string& projectFolder, std::string_view ideaID, std::string_view id) {
  // The handle must outlive the write below, so it is kept in a local until the function returns.
  auto locks = lockRefs(projectFolder, {std::string(ideaID)});
  if (!locks.ok()) return locks.error();
  return writeRefAtomically(projectFolder, ideaID, id);
}

// The caller holds the idea's ref lock; otherwise another writer could move the ref between the
// comparison and the write. An empty expected value means that the ref must not exist yet or be
// blank.
base::Error compareAndSwapRefLocked(const std::string& projectFolder, std::string_view ideaID,
                                    std::string_view expected, std::string_view id) {
  auto current = readRef(projectFolder, ideaID);
  if (!current.ok()) return current.error();
  if (*current != expected) return errVersionChanged();
  return writeRefAtomically(projectFolder, ideaID, id);
}

base::Error compareAndSwapRef(const std::string& projectFolder, std::string_view ideaID, std::string_view expected,
                              std::string_view id) {
  auto locks = lockRefs(projectFolder, {std::string(ideaID)});
  if (!locks.ok()) return locks.error();
  return compareAndSwapRefLocked(projectFolder, ideaID, expected, id);
}

// Rebuilds refs that are missing or blank from their logs; a ref with any content is left alone.
// When no logged checkpoint can be loaded, the ref stays empty and that is not an error.
base::Error recoverLostRefs(const std::string& projectFolder) {
  auto config = loadIdeaConfig(projectFolder);
  if (!config.ok()) return config.error();
  for (const auto& idea : config->Ideas) {
    // An id that cannot name a ref file has no ref to lose.
    if (!validIdeaID(idea.ID)) continue;
    auto head = readRef(projectFolder, idea.ID);
    if (!head.ok()) return head.error();
    if (!head->empty()) continue;
    auto logged = loggedHeads(projectFolder, idea.ID);
    if (!logged.ok()) return logged.error();
    // Walks from the newest entry back: if the log holds A, B, C and the record of C is
    // unreadable, the ref is set to B.
    for (auto it = logged->rbegin(); it != logged->rend(); ++it) {
      auto commit = LoadCommit(projectFolder, *it);
      // The record must also state the id it is filed under, since LoadCommit does not compare the
      // two.
      if (!commit.ok() || commit->ID != *it) continue;
      // Expecting an empty ref makes this safe to race: if another writer set the ref after the
      // read above, the swap reports kVersionChanged and that writer's value stands.
      auto err = compareAndSwapRef(projectFolder, idea.ID, "", *it);
      if (err && !err.is(kVersionChanged)) return err;
      break;
    }
  }
  return {};
}

}  // namespace store
