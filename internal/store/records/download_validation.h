// Checks applied to every identifier, path and record that comes from a download before the
// store builds a path from it, and the records of a compact downloaded checkout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"

namespace store {

// The record of S/cloud-history.json: the checkpoint at which a downloaded history begins.
struct cloudHistoryBoundary {
  int64_t Version = 0;       // "version"
  std::string CheckpointID;  // "checkpointId"
};
void writeJSON(base::json::Writer& w, const cloudHistoryBoundary& v);
base::Error readJSON(const base::json::Value& v, cloudHistoryBoundary& out);

// One working file of a compact checkout that is a copy of an object of the checkpoint.
struct checkoutCacheFileEntry {
  std::string Path;  // "path"
  std::string Blob;  // "blob"
  int64_t Size = 0;  // "size"
};
void writeJSON(base::json::Writer& w, const checkoutCacheFileEntry& v);
base::Error readJSON(const base::json::Value& v, checkoutCacheFileEntry& out);

// The record of S/checkout-cache.json.
struct checkoutCache {
  int64_t Version = 0;
  std::string CheckpointID;
  std::vector<checkoutCacheFileEntry> Files;
};
void writeJSON(base::json::Writer& w, const checkoutCache& v);
base::Error readJSON(const base::json::Value& v, checkoutCache& out);

// Exactly "sha256:" and 64 lower-case hexadecimal digits.
bool validDownloadHash(std::string_view id);
// A relative checkpoint path that may be written into a project folder on that system.
bool validDownloadPathOn(std::string_view goos, std::string_view path);
bool validDownloadPath(std::string_view path);
// The first identifier or path of the record that breaks the rules, as an error.
base::Error validateDownloadCommit(const Commit& commit);
// Scans once saved store folders below the top level ("Sub/.tamsel/x"), which no checkpoint
// may hold. The record without those entries is what the store reads of its own history: it
// stays readable, and no path through a store folder is ever trusted or written.
Commit withoutNestedStoreEntries(Commit commit);
// A checkpoint record's bytes checked as the store reads its own history: they hash (in their
// canonical form) to id, decode, carry that id, and name only safe ids and paths (the entries of
// once saved nested store folders left out). name says where the bytes came from in errors.
// An intact record (its bytes hash to its id) that names an unsafe path or id.
inline constexpr base::ErrorKind kUnsafeCheckpointRecord{"unsafe checkpoint record"};
// The failure of validateDownloadCommit for checkpoint id, told to a producer: its record names
// a place Pelmo never writes, so it was changed outside Pelmo or is damaged. The validation's
// words stay at the end for a support request; the kind is kUnsafeCheckpointRecord.
base::Error unsafeCheckpointRecord(std::string_view id, const base::Error& err);
base::Result<Commit> validatedCheckpointRecord(std::string_view bytes, std::string_view id, const std::string& name);
// The failure of verifyCheckpointRecordBytes: the bytes are unreadable or hash to another id.
inline constexpr base::ErrorKind kCheckpointRecordUnverified{"checkpoint record unverified"};
// The first check alone: the bytes, in their canonical form, hash to id.
base::Error verifyCheckpointRecordBytes(std::string_view bytes, std::string_view id, const std::string& name);
// validatedCheckpointRecord in its two halves: the record decoded from bytes that hash to id and
// carry it, and that record's entries checked (those of nested store folders left out).
base::Result<Commit> decodedVerifiedCheckpointRecord(std::string_view bytes, std::string_view id,
                                                     const std::string& name);
base::Result<Commit> checkedCheckpointRecord(Commit decoded, std::string_view id);
// Whether this process already found the record file at path, as it is under status, to hash to
// id and pass the checks above (the record cache's verified entry).
bool knownVerifiedCheckpointFile(const std::string& path, const FileInfo& status, std::string_view id);
// The record file at path, read under status, was just found to hash to id: a decoding of that
// file the record cache keeps unchecked is checked now and kept as verified, so later verifying
// reads in this process need neither hash nor decode. Nothing when the file changed meanwhile.
void noteVerifiedCheckpointFile(const std::string& path, const FileInfo& status, std::string_view id);
// Success only when path lies strictly inside root and is a regular file reached through real
// folders (no symbolic links). Missing steps give the not-found kind.
base::Error downloadRegularFile(const std::string& root, const std::string& path);
// The same check, giving the file's status (not following a link) when it passes.
base::Result<FileInfo> downloadRegularFileStatus(const std::string& root, const std::string& path);

// The checkpoint the folder's own cloud-history.json names when it is a safe regular file with
// version 1 and a valid id, else "". A walk of the history reads it once.
std::string downloadHistoryBoundary(const std::string& projectFolder);
// True only when the folder's own cloud-history.json is a safe regular file with version 1 and
// names exactly this checkpoint; every failure is false.
bool isDownloadHistoryBoundary(const std::string& projectFolder, std::string_view checkpointID);

}  // namespace store
