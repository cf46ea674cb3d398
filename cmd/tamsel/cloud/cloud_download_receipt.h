// Download receipts: the record that a local object file was verified, kept in the object
// cache's ".download-receipts" folder under the SHA-256 of the file's absolute path. A present
// file whose identity (device, inode, status-change time, mode, size, modification time) still
// matches its receipt is accepted without hashing it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

struct cloudDownloadReceipt {
  std::string ID;        // "ID"
  std::string Kind;      // "Kind"
  int64_t Size = 0;      // "Size"
  int64_t Modified = 0;  // "Modified", nanoseconds since the epoch
  std::string Version;   // "Version", cloudDownloadFileVersion
  bool operator==(const cloudDownloadReceipt&) const = default;
};
void writeJSON(base::json::Writer& w, const cloudDownloadReceipt& v);
base::Error readJSON(const base::json::Value& v, cloudDownloadReceipt& out);

// "device:inode:ctime seconds:ctime nanoseconds:mode".
std::string cloudDownloadFileVersion(const store::FileInfo& info);
// The receipt of the file at object.LocalPath, when it is a regular file of the object's size.
std::optional<cloudDownloadReceipt> cloudDownloadReceiptFor(const store::CloudObject& object);
// Each takes the object cache's root (store::cloudObjectCacheRoot) when the caller found it
// already: a download of many objects checks the cache's place once, not once an object.
base::Result<std::string> cloudDownloadReceiptPath(const store::CloudObject& object,
                                                   const std::string* cacheRoot = nullptr);
// Success when the present file is the object: by its receipt, else by hashing it (and then a
// receipt is written).
base::Error verifyDownloadedCloudObject(const store::CloudObject& object, const std::string* cacheRoot = nullptr);
// Writes the receipt when the file at its final path is still the measured one; only its change
// time (which the move into place sets) may differ.
void recordVerifiedCloudDownload(const store::CloudObject& object, const cloudDownloadReceipt& measured,
                                 const std::string* cacheRoot = nullptr);
// Failures are dropped: a missing receipt only costs a hash later.
void saveCloudDownloadReceipt(const std::string& path, const cloudDownloadReceipt& receipt);

}  // namespace tamsel
