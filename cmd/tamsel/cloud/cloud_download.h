// The download engine: brings planned objects (each with a presigned GET address) into a local
// store with a pool of workers. Every object is size-checked, hash-checked, flushed and moved
// into place by a rename, so a store never holds a partial or wrong object; failed attempts are
// retried with a back-off, expired or refused addresses are planned again. An object counts as
// downloaded only once it and its folders are flushed; a worker fetches the next object while
// that flush runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct CloudDownloadOptions {
  // Only blobs, into the project's snapshot library (the store's object fetcher).
  bool libraryOnly = false;
  // Fresh addresses for one object whose address expired or was refused; none: no refresh.
  std::function<base::Result<pluginCloudUpload>(const store::Context&, const pluginCloudUpload&)> refresh;
  // Progress: running bytes of one object, a finished object (downloaded or accepted as present),
  // a failed one, and a retry.
  std::function<void(const pluginCloudUpload&, int64_t bytes)> onBytes;
  std::function<void(const pluginCloudUpload&, bool skipped)> onComplete;
  std::function<void(const pluginCloudUpload&)> onFailed;
  std::function<void()> onRetry;
  // The pool has ended: a progress write still waiting is dropped.
  std::function<void()> onSettle;
};

struct CloudDownloadResult {
  int downloaded = 0;  // objects whose bytes were fetched
  base::Error error;
};

// Downloads the objects into the store of destination (a project folder) with up to
// PELMO_CLOUD_DOWNLOAD_CONCURRENCY (default 6) workers; the first failure stops the others.
CloudDownloadResult downloadCloudObjectsToDestination(const store::Context& ctx, const std::string& destination,
                                                      const std::vector<pluginCloudUpload>& objects,
                                                      const CloudDownloadOptions& options);
// Removes the ".download-*" files that killed or failed downloads into the project folder left
// (nothing else), those last written before writtenBefore: the files are named only by
// downloads, a running download writes its own all the time, and a pull ends with no download
// of its store running (it holds the store's transfer lock).
void sweepInterruptedDownloads(const std::string& projectFolder,
                               std::filesystem::file_time_type writtenBefore = std::filesystem::file_time_type::max());
// The same sweep of the store's records and manifests, but of the library only the folders the
// given downloads went into: all that a pull which ended well, with none killed before it, can
// have left (a library of thousands of objects has as many folders).
void sweepDownloadsInto(const std::string& projectFolder, const std::vector<pluginCloudUpload>& downloads);

}  // namespace tamsel
