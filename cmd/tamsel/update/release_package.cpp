/*
 * Downloads a release package into a locked folder of its own and hands it over only after every
 * check has passed. Checks that need just the manifest run first, then the body is streamed to
 * disk under a byte limit, and the saved file is checked for size, hash and signature. A
 * releaseDownload owns the folder and its lock, so an early return cleans up by itself. The sweep
 * for leftovers relies on the same folder prefix and the same lock to tell a dead download from a
 * live one.
 */
#include "cmd/tamsel/update/release_package.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "cmd/tamsel/update/folder_lock.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"

namespace tamsel {

namespace {

// Dropping everything up to the last slash keeps a manifest's name inside the download folder:
// "a/b.pkg" gives "b.pkg". A path ending in a slash gives an empty name.
std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The length test must come first: the subtraction below would wrap around for a text shorter than
// the suffix.
bool endsWithFold(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return base::equalFold(text.substr(text.size() - suffix.size()), suffix);
}

// Shared by the code that makes the folders and the sweep that removes them; after a change,
// leftovers under the old prefix are no longer found.
constexpr std::string_view kDownloadPrefix = "pelmo-update-";

// Process-wide and read once per download, so a change does not affect a transfer already running.
std::atomic<int64_t> unsizedLimit{kUnsizedReleasePackageLimit};

// Falls back to /tmp when the system's setting is unusable. Making and sweeping both ask here, so
// they look in the same place.
std::filesystem::path temporaryFolder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// The new folder and its lock.
base::Result<std::pair<std::string, int>> makeDownloadFolder() {
  // mkdtemp overwrites the six X characters in place, so from then on this string is the real path
  // of the folder.
  std::string pattern = (temporaryFolder() / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700: only this user can reach the package.
  if (::mkdtemp(pattern.data()) == nullptr) return base::Error::FromErrno(errno, "mkdir", pattern);
  int lock = lockUpdateFolder(pattern, true);
  if (lock < 0) {
    // Saved before rmdir, which may set errno itself.
    int err = errno;
    ::rmdir(pattern.c_str());
    return base::Error::FromErrno(err, "lock", pattern);
  }
  return std::make_pair(pattern, lock);
}

}  // namespace

// The folder held so far is removed before the other's is taken over. The source is left with
// empty paths and -1, so its destructor removes nothing. Without the self-check, a self-move would
// delete the very folder it is meant to keep. The move constructor comes through here too, with
// nothing yet to clean up.
releaseDownload& releaseDownload::operator=(releaseDownload&& other) noexcept {
  if (this != &other) {
    cleanUp();
    folder_ = std::exchange(other.folder_, {});
    packagePath_ = std::exchange(other.packagePath_, {});
    lockFd_ = std::exchange(other.lockFd_, -1);
  }
  return *this;
}

// May run more than once: the reset fields turn a later call, such as the destructor's, into a
// no-op and keep it from closing a descriptor number that has since been reused. A failed removal
// is ignored.
void releaseDownload::cleanUp() {
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // after the removal: a half-removed folder is never taken for stale
  lockFd_ = -1;
  folder_.clear();
  packagePath_.clear();
}

void removeStaleReleaseDownloads() {
  const std::string temporary = temporaryFolder().string();
  base::Result<std::vector<store::ListedEntry>> entries = store::sortedDirectoryEntries(temporary);
  if (!entries.ok()) return;
  for (const store::ListedEntry& entry : *entries) {
    if (!entry.name.starts_with(kDownloadPrefix)) continue;
    const std::string folder = base::joinPath(temporary, entry.name);
    // lstat looks at the entry itself, so a symbolic link with the prefix does not count as a
    // folder and is skipped.
    struct stat st {};
    // Only this user's own folders; another user's are none of this run's business.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Held until the folder is gone.
    int lock = lockUpdateFolder(folder, false);
    if (lock < 0) continue;  // a download still running
    std::error_code removeError;
    std::filesystem::remove_all(folder, removeError);
    ::close(lock);
  }
}

const HttpClient& releaseDownloadClient() {
  static const HttpClient client({.timeout = std::chrono::seconds(300), .maxRedirects = 10, .httpsOnly = true});
  return client;
}

base::Result<std::string> releasePackageFileName(const releaseManifest& manifest, const releasePackageKind& kind) {
  // With no artifactName, a URL path of "/a/Pelmo.pkg" yields "Pelmo.pkg".
  std::string name(lastElement(base::trimSpace(manifest.artifactName)));
  if (name.empty()) {
    auto url = parseURL(base::trimSpace(manifest.artifactUrl));
    if (url.ok()) name = std::string(lastElement(url->path));
  }
  if (name.empty() || name == "." || name == "..") name = std::string(kind.defaultName);
  // A NUL would end the name early when it is passed to open, so the file created would lack the
  // suffix tested here.
  if (!endsWithFold(name, kind.suffix) || name.find('\0') != std::string::npos) {
    return base::Error::New(std::string(kind.wrongKind));
  }
  return name;
}

namespace {

// The manifest's checksum, trimmed and in lower case, when it has the length of one.
base::Result<std::string> manifestChecksum(std::string_view text) {
  std::string expected = base::toLower(base::trimSpace(text));
  if (expected.empty()) return base::Error::New("The latest Pelmo release is missing a checksum.");
  // SHA-256 is 32 bytes, hence 64 hex digits. Only the length is tested; other characters simply
  // never match a digest later.
  if (expected.size() != 64) return base::Error::New("The latest Pelmo release checksum is invalid.");
  return expected;
}

}  // namespace

base::Error verifyReleasePackageChecksum(const std::string& packagePath, std::string_view expectedText) {
  base::Result<std::string> checksum = manifestChecksum(expectedText);
  if (!checksum.ok()) return checksum.error();
  const std::string& expected = *checksum;
  int fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Error::FromErrno(errno, "open", packagePath);
  base::Sha256 digest;
  char buffer[1 << 16];
  bool readFailed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Remembered instead of returned, so the descriptor is closed on one path and the digest of a
    // half-read file is never compared.
    if (n < 0) readFailed = true;
    if (n <= 0) break;
    digest.update(std::string_view(buffer, static_cast<size_t>(n)));
  }
  ::close(fd);
  if (readFailed) return base::Error::New("Could not verify the Pelmo installer.");
  if (digest.finishHex() != expected) {
    return base::Error::New("The Pelmo installer checksum did not match the release manifest.");
  }
  return {};
}

base::Result<releaseDownload> downloadReleasePackage(const store::Context& context, const releaseManifest& manifest,
                                                     UpdateInstaller& installer) {
  std::string url(base::trimSpace(manifest.artifactUrl));
  if (auto parsed = parseURL(url); !parsed.ok()) return parsed.error();
  // The name is checked before anything is fetched: a package this system cannot install is not
  // worth a download.
  auto name = releasePackageFileName(manifest, installer.packageKind());
  if (!name.ok()) return name.error();
  // A size of 0 passes here and is bounded by the smaller limit for unsized packages below.
  if (manifest.fileSizeBytes > kReleasePackageLimit) return base::Error::New("The Pelmo installer is larger than expected.");
  // A release that cannot be installed is refused before a byte of it is downloaded: an
  // unsigned or foreign manifest must not cost the producer a download of up to 1 GiB.
  if (base::Result<std::string> checksum = manifestChecksum(manifest.sha256); !checksum.ok()) return checksum.error();
  if (base::Error err = installer.verifyManifestSignature(manifest)) return err;
  auto folder = makeDownloadFolder();
  if (!folder.ok()) return folder.error();
  // From here on the object owns the folder and the lock, and each return below that does not hand
  // it over removes them.
  releaseDownload download(folder->first, (std::filesystem::path(folder->first) / *name).string(), folder->second);

  int fd = ::open(download.packagePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::FromErrno(errno, "open", download.packagePath());
  const int64_t limit = manifest.fileSizeBytes > 0 ? manifest.fileSizeBytes : unsizedLimit.load();
  int64_t received = 0;
  bool writeFailed = false;
  // With a limit of 100 and 90 bytes received, a chunk of 50 is cut to 11; the count becomes 101
  // and the false result asks the stream to stop.
  auto sink = [&](std::string_view chunk) {
    // One byte past the limit is enough to know the package is too large.
    size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), limit + 1 - received));
    // write may accept fewer bytes than offered, so the rest is offered again.
    for (size_t done = 0; done < take;) {
      ssize_t n = ::write(fd, chunk.data() + done, take - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeFailed = true;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    received += static_cast<int64_t>(take);
    return received <= limit;
  };
  HttpRequestSpec request{"GET", url, {{"User-Agent", helperUserAgent()}}};
  auto response = releaseDownloadClient().stream(context, request, sink);
  // Closed before any result is examined, so no return below leaks it. close can also report a
  // write that failed late, and errno is saved before other calls change it.
  bool closeFailed = ::close(fd) != 0;
  int closeErrno = errno;
  if (!response.ok()) {
    // A full disk stops the sink too, so the local cause is reported ahead of the transfer error.
    if (writeFailed) return base::Error::New("Could not save the Pelmo installer.");
    return base::Error::Wrap("Could not download the Pelmo installer.", response.error());
  }
  // Comes before the size and hash checks, so a 404 is reported as a failed download and not as a
  // mismatch.
  if (response->status < 200 || response->status > 299) {
    return base::Error::New("Pelmo installer download failed: " + response->statusText);
  }
  if (writeFailed) return base::Error::New("Could not save the Pelmo installer.");
  if (closeFailed) return base::Error::FromErrno(closeErrno, "close", download.packagePath());
  if (received > limit) return base::Error::New("The Pelmo installer is larger than expected.");
  // Catches a short package: 60 bytes of a promised 100 stay within the limit but fail here.
  if (manifest.fileSizeBytes > 0 && received != manifest.fileSizeBytes) {
    return base::Error::New("The Pelmo installer size did not match the release manifest.");
  }
  // Reads the file back from disk, so the hash covers what was saved, not merely what was
  // received.
  if (base::Error err = verifyReleasePackageChecksum(download.packagePath(), manifest.sha256)) return err;
  if (base::Error err = installer.verifyPackageSignature(context, download.packagePath(), manifest)) return err;
  return download;
}

ScopedUnsizedReleasePackageLimitForTests::ScopedUnsizedReleasePackageLimitForTests(int64_t limit) {
  unsizedLimit.store(limit);
}
// Goes back to the built-in limit, not to the value before, so these objects do not nest.
ScopedUnsizedReleasePackageLimitForTests::~ScopedUnsizedReleasePackageLimitForTests() {
  unsizedLimit.store(kUnsizedReleasePackageLimit);
}

}  // namespace tamsel
