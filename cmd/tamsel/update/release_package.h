// Downloading the release package into a private folder and checking it against the manifest.
// The package is streamed to disk and hashed by streaming, never held in memory.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamsel/update/release_manifest.h"
#include "cmd/tamsel/update/update_installer.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// No package is larger than this, whatever the manifest says.
inline constexpr int64_t kReleasePackageLimit = 1073741824;
// The bound of a package whose manifest gives no size. The size is not signed (the signature
// covers the version and the hash), so the hash refuses junk only once it is all downloaded: a
// manifest without a size must not cost the producer a download of the whole limit. A release
// archive of the plug-in is tens of megabytes (the sanitized debug bundle, 107 MB unpacked,
// packs into about 35 MB).
inline constexpr int64_t kUnsizedReleasePackageLimit = 128 * 1048576;

// Holds a package whose manifest gives no size to `limit` bytes instead, while the object lives,
// so a test need not serve the whole bound. For tests only.
class ScopedUnsizedReleasePackageLimitForTests {
 public:
  explicit ScopedUnsizedReleasePackageLimitForTests(int64_t limit);
  ~ScopedUnsizedReleasePackageLimitForTests();
  ScopedUnsizedReleasePackageLimitForTests(const ScopedUnsizedReleasePackageLimitForTests&) = delete;
  ScopedUnsizedReleasePackageLimitForTests& operator=(const ScopedUnsizedReleasePackageLimitForTests&) = delete;
};

// The downloaded package in its own folder ("pelmo-update-" + a random suffix in the system's
// temporary folder, mode 0700); the folder goes with the object. The object holds a lock on the
// folder while it lives, so a later run knows a folder without one for the leftover of a run that
// was killed (removeStaleReleaseDownloads).
class releaseDownload {
 public:
  releaseDownload() = default;
  releaseDownload(std::string folder, std::string packagePath, int lockFd)
      : folder_(std::move(folder)), packagePath_(std::move(packagePath)), lockFd_(lockFd) {}
  ~releaseDownload() { cleanUp(); }
  releaseDownload(releaseDownload&& other) noexcept { *this = std::move(other); }
  releaseDownload& operator=(releaseDownload&& other) noexcept;
  releaseDownload(const releaseDownload&) = delete;
  releaseDownload& operator=(const releaseDownload&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& packagePath() const { return packagePath_; }
  // Removes the folder and everything in it.
  void cleanUp();

 private:
  std::string folder_;
  std::string packagePath_;
  int lockFd_ = -1;
};

// Removes this user's download folders that no live download holds (left by a run that was
// killed). Run once as the helper starts.
void removeStaleReleaseDownloads();

// The client of the package download: 300 s for the whole exchange, https only.
const HttpClient& releaseDownloadClient();

// Checks the manifest's checksum and signature, then downloads its package and checks its size,
// SHA-256 and the installer's package signature check.
base::Result<releaseDownload> downloadReleasePackage(const store::Context& context, const releaseManifest& manifest,
                                                     UpdateInstaller& installer);

// The package's file name: the last element of "artifactName", else of the URL's path; the kind's
// default name when that is empty; an error when it is not the kind of package this system installs.
base::Result<std::string> releasePackageFileName(const releaseManifest& manifest, const releasePackageKind& kind);

// Compares the file's SHA-256 with the manifest's (trimmed, any letter case).
base::Error verifyReleasePackageChecksum(const std::string& packagePath, std::string_view expected);

}  // namespace tamsel
