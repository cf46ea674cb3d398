/*
 * Decides whether a local object file can be accepted without hashing it, and keeps the receipts
 * that allow this. A check measures the file, compares that with the stored receipt, and on a
 * mismatch hashes the content and stores a new receipt. A file just moved into place takes a
 * shorter path: its earlier measurement is compared with a new one and no hash is made. Both paths
 * share one receipt location, derived from the object cache's root and the file's path.
 */
#include "cmd/tamsel/cloud/cloud_download_receipt.h"

#include <unistd.h>

#include <cstdio>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/records/download_validation.h"

namespace tamsel {

// The one list of stored names: writeJSON and readJSON name no fields themselves, so the written
// and the read form stay alike.
template <class Fields>
void recordFields(Fields& f, cloudDownloadReceipt& v) {
  f.field("ID", v.ID)
      .field("Kind", v.Kind)
      .field("Size", v.Size)
      .field("Modified", v.Modified)
      .field("Version", v.Version);
}

void writeJSON(base::json::Writer& w, const cloudDownloadReceipt& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, cloudDownloadReceipt& out) {
  return base::json::readRecord(v, "cloudDownloadReceipt", out);
}

std::string cloudDownloadFileVersion(const store::FileInfo& info) {
  // An empty version means the file could not be identified; cloudDownloadReceiptFor then gives no
  // receipt.
  if (!info.valid) return "";
  return std::to_string(info.device) + ":" + std::to_string(info.inode) + ":" + std::to_string(info.ctimeSec) + ":" +
         std::to_string(info.ctimeNsec) + ":" + std::to_string(info.mode);
}

std::optional<cloudDownloadReceipt> cloudDownloadReceiptFor(const store::CloudObject& object) {
  base::Result<store::FileInfo> info = store::lstatPath(object.LocalPath);
  // lstat does not follow links, so a symbolic link is not a regular file here and gets no
  // receipt, whatever it points to.
  if (!info.ok() || !info->isRegular() || info->size != object.Size) return std::nullopt;
  std::string version = cloudDownloadFileVersion(*info);
  if (version.empty()) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  return cloudDownloadReceipt{object.ID, object.Kind, info->size, info->mtimeSec * 1000000000 + info->mtimeNsec,
                              std::move(version)};
}

base::Result<std::string> cloudDownloadReceiptPath(const store::CloudObject& object, const std::string* cacheRoot) {
  std::string root;
  if (cacheRoot != nullptr) {
    // This branch does not go through CloudObjectCachePath, so the ID is checked here.
    if (!store::validDownloadHash(object.ID)) return base::Error::New("invalid cloud object ID");
    root = *cacheRoot;
  } else {
    base::Result<std::string> cached = store::CloudObjectCachePath(object.ID);
    if (!cached.ok()) return cached.error();
    // The cached object lies two levels below the root, so two names are taken off its path.
    root = base::dirName(base::dirName(*cached));
  }
  if (!base::isAbsPath(object.LocalPath)) return base::Error::New("object path is not absolute");
  return base::joinPath(root, ".download-receipts/" + base::sha256Hex(object.LocalPath) + ".json");
}

void saveCloudDownloadReceipt(const std::string& path, const cloudDownloadReceipt& receipt) {
  if (path.empty()) return;
  base::Result<std::string> text = base::json::marshal(receipt, base::json::Style::Compact);
  if (!text.ok()) return;
  const std::string dir = base::dirName(path);
  if (store::mkdirAll(dir, 0700)) return;
  // The temporary file is in the receipt's own folder, so the rename stays on one file system and
  // a reader finds the old receipt or the whole new one.
  base::Result<store::TempFile> tmp = store::createTempFile(dir, ".receipt-", "", 0600);
  if (!tmp.ok()) return;
  bool written = ::write(tmp->fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
  written = (::close(tmp->fd) == 0) && written;
  if (!written || std::rename(tmp->path.c_str(), path.c_str()) != 0) ::unlink(tmp->path.c_str());
}

base::Error verifyDownloadedCloudObject(const store::CloudObject& object, const std::string* cacheRoot) {
  const std::optional<cloudDownloadReceipt> before = cloudDownloadReceiptFor(object);
  base::Result<std::string> path = cloudDownloadReceiptPath(object, cacheRoot);
  if (before && path.ok()) {
    cloudDownloadReceipt stored;
    // The file is measured again after the receipt was read: one replaced in between must not be
    // accepted on the old measurement.
    if (store::readJSON(*path, stored).ok() && stored == *before && cloudDownloadReceiptFor(object) == before) {
      return {};
    }
  }
  if (base::Error err = store::VerifyCloudObjectHash(object)) return err;
  // With nothing measured beforehand there is no identity to tie the hash to, so the hash alone
  // decides and no receipt is written.
  if (!before) return {};
  const std::optional<cloudDownloadReceipt> after = cloudDownloadReceiptFor(object);
  // The hash may cover content that is no longer there, so a changed measurement fails the check
  // even though the hash matched.
  if (!after || *after != *before) return base::Error::New("local cloud object changed during verification");
  if (path.ok()) saveCloudDownloadReceipt(*path, *after);
  return {};
}

namespace {

// A version without its change time: device, inode and mode.
std::string withoutChangeTime(const std::string& version) {
  // For "1:42:1700:5:33188" inodeEnd is 4 and modeStart 11, which leaves "1:42:33188". A text with
  // too few colons is returned whole.
  const size_t inodeEnd = version.find(':', version.find(':') + 1);
  const size_t modeStart = version.rfind(':');
  if (inodeEnd == std::string::npos || modeStart <= inodeEnd) return version;
  return version.substr(0, inodeEnd) + version.substr(modeStart);
}

}  // namespace

void recordVerifiedCloudDownload(const store::CloudObject& object, const cloudDownloadReceipt& measured,
                                 const std::string* cacheRoot) {
  const std::optional<cloudDownloadReceipt> now = cloudDownloadReceiptFor(object);
  base::Result<std::string> path = cloudDownloadReceiptPath(object, cacheRoot);
  // Moving the verified file into place moves its change time and nothing else: the same file,
  // of the same size, mode and modification time, is the one that was verified. Without this
  // receipt every later download of a present object would hash it again.
  if (now && path.ok() && now->ID == measured.ID && now->Kind == measured.Kind && now->Size == measured.Size &&
      now->Modified == measured.Modified && withoutChangeTime(now->Version) == withoutChangeTime(measured.Version)) {
    // The new measurement is stored, not the earlier one: the next check compares change times
    // too, and only this one has the time set by the move.
    saveCloudDownloadReceipt(*path, *now);
  }
}

}  // namespace tamsel
