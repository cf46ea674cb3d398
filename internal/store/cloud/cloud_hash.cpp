/*
 * Recomputes the identifier of a local file and compares it with the one the object claims.
 * VerifyCloudObjectHash chooses by kind which form of the bytes is hashed, and a mismatch error
 * names the kind and the identifier computed. Checkpoint checks also consult a process-wide memory
 * of verified files, so a repeated check can succeed without reading the file.
 */
#include "internal/store/cloud/cloud_hash.h"

#include "internal/base/json_reader.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/record_cache.h"

namespace store {

namespace {

std::string idOf(std::string_view bytes) { return "sha256:" + base::sha256Hex(bytes); }

base::Error mismatch(const CloudObject& object, const std::string& got) {
  return base::Error::New(object.Kind + " checksum mismatch: got " + got);
}

base::Error readObjectFile(const CloudObject& object, std::string& bytes) {
  base::Result<std::string> data = readFileBytes(object.LocalPath);
  if (!data.ok()) return data.error();
  bytes = std::move(data).value();
  return {};
}

}  // namespace

base::Error VerifyCloudObjectHash(const CloudObject& object) {
  if (object.Kind == "manifest" || object.Kind == "session-manifest") return verifyJSONCloudObjectHash(object);
  if (object.Kind == "checkpoint") return verifyCloudCheckpointObjectHash(object);
  return verifyRawCloudObjectHash(object);
}

// "{}\n" gives two identifiers, that of "{}\n" and then that of "{}"; "{}" gives one. Only a
// single newline is ever dropped. The list is never empty, which the callers' use of back() needs.
std::vector<std::string> cloudJSONHashCandidates(std::string_view bytes) {
  std::vector<std::string> ids{idOf(bytes)};
  if (!bytes.empty() && bytes.back() == '\n') {
    std::string trimmed = idOf(bytes.substr(0, bytes.size() - 1));
    if (trimmed != ids.front()) ids.push_back(std::move(trimmed));
  }
  return ids;
}

base::Error verifyJSONCloudObjectHash(const CloudObject& object) {
  std::string bytes;
  if (base::Error err = readObjectFile(object, bytes)) return err;
  // Parsing comes before hashing, so bytes that match the identifier but are not JSON still fail.
  if (!base::json::parse(bytes).ok()) return base::Error::New(object.Kind + " object is not valid JSON");
  const std::vector<std::string> candidates = cloudJSONHashCandidates(bytes);
  for (const std::string& id : candidates) {
    if (id == object.ID) return {};
  }
  // The error can name one identifier only: the last candidate, which is the trimmed form when the
  // file ends in a newline.
  return mismatch(object, candidates.back());
}

base::Error verifyCloudCheckpointObjectHash(const CloudObject& object) {
  // A record this process already hashed and checked, its file unchanged since (the sync's own
  // records, read by its earlier steps), is not hashed again; one it hashes now serves them next.
  checkpointRecordCache& records = processCheckpointRecordCache();
  // The status is taken before the read, so what is remembered below describes the file as it was
  // before its bytes were hashed. If lstat fails or the path is not a regular file, the check
  // still runs but its result is not kept.
  base::Result<FileInfo> status = lstatPath(object.LocalPath);
  const bool keepable = status.ok() && status->isRegular();
  if (keepable && knownVerifiedCheckpointFile(object.LocalPath, *status, object.ID)) return {};
  std::string bytes;
  if (base::Error err = readObjectFile(object, bytes)) return err;
  // Counts real checks only; the early return above leaves the number alone.
  records.countVerification();
  base::Result<std::string> canonical = checkpointHashBytes(bytes);
  if (!canonical.ok()) {
    return base::Error::Wrap(object.Kind + " record is unreadable: " + canonical.error().message(), canonical.error());
  }
  const std::string got = idOf(*canonical);
  if (got != object.ID) return mismatch(object, got);
  if (keepable) noteVerifiedCheckpointFile(object.LocalPath, *status, object.ID);
  return {};
}

}  // namespace store
