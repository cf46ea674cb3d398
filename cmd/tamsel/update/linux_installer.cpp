// Linux: the release is a signed archive of the bundle, unpacked into the user's VST3 folder
// (~/.vst3) without administrator rights. The new bundle is unpacked beside the old one and
// swapped in with one rename, so the producer always has a whole plug-in: the old one until the
// swap, the new one after it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <filesystem>

#include "cmd/tamsel/update/bundle_archive.h"
#include "cmd/tamsel/update/folder_lock.h"
#include "cmd/tamsel/update/release_signature.h"
#include "cmd/tamsel/update/update_installer.h"
#include "cmd/tamsel/update/user_vst3_folder.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleName = "Pelmo.vst3";
constexpr std::string_view kStagingPrefix = ".Pelmo.vst3.update-";
// The name the bundle the producer had takes in the staging folder while a swap without the
// exchange runs (see swapIntoPlace).
constexpr std::string_view kPreviousName = "previous";

// Orders the sweeps of this process with the making and locking of a staging folder: a sweep
// between the two would take a running install's folder for a dead one.
std::mutex& stagingMu() {
  static std::mutex mu;
  return mu;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Hosts may scan the VST3 folder deeply: a staging folder left by an install that died (a half-
// unpacked bundle, or the old bundle after the swap) would be found as a second, broken Pelmo.
// An install holds its folder's lock until the folder is gone, so a folder whose lock can be
// taken belongs to no running install, in this process or another.
void removeInterruptedStaging(const std::string& folder, const std::string& target) {
  std::lock_guard<std::mutex> guard(stagingMu());
  base::Result<std::vector<std::string>> names = store::sortedDirectoryNames(folder);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(kStagingPrefix)) continue;
    const std::string path = base::joinPath(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    int lock = lockUpdateFolder(path, false);
    if (lock < 0) continue;  // an install running now
    // A swap without the exchange killed between its two renames left the producer's bundle
    // aside here and none in its place: it goes back.
    struct stat placed {};
    const std::string previous = base::joinPath(path, std::string(kPreviousName));
    if (::lstat(target.c_str(), &placed) != 0 && errno == ENOENT) (void)::rename(previous.c_str(), target.c_str());
    removeQuietly(path);
    ::close(lock);
  }
  (void)store::syncWrittenPath(folder);
}

// Puts the new bundle at target. With an old bundle there, the two are exchanged in one step and
// the old one ends up at the new one's place (for removal).
base::Error swapIntoPlace(const std::string& fresh, const std::string& target, bool targetExists,
                          const std::string& staging) {
#if defined(__linux__)
  unsigned flags = targetExists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), flags) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return base::Error::FromErrno(errno, "rename", target);
#endif
  // A file system without the exchange: move the old bundle aside, then the new one in, and put
  // the old one back when that fails.
  if (!targetExists) {
    if (::rename(fresh.c_str(), target.c_str()) != 0) return base::Error::FromErrno(errno, "rename", target);
    return {};
  }
  std::string aside = staging + "/" + std::string(kPreviousName);
  if (::rename(target.c_str(), aside.c_str()) != 0) return base::Error::FromErrno(errno, "rename", target);
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    base::Error err = base::Error::FromErrno(errno, "rename", target);
    ::rename(aside.c_str(), target.c_str());
    return err;
  }
  return {};
}

class LinuxUpdateInstaller final : public UpdateInstaller {
 public:
  releasePackageKind packageKind() const override {
    return {".tar.gz", "Pelmo-update.tar.gz", "The latest Pelmo release is not a Linux plug-in archive."};
  }

  // The signature covers the version and the package's SHA-256, both in the manifest.
  base::Error verifyManifestSignature(const releaseManifest& manifest) override {
    return verifyReleaseSignature(releaseSignedStatement(manifest.version, manifest.sha256),
                                  base::trimSpace(manifest.signature), releasePublicKey());
  }
  // The package's SHA-256 has been compared with the signed one of the manifest before this runs.
  base::Error verifyPackageSignature(const store::Context&, const std::string&, const releaseManifest&) override {
    return {};
  }

  base::Error installPackage(const store::Context& context, const std::string& packagePath) override {
    std::string folder = userVST3Folder();
    if (folder.empty()) return base::Error::New("Could not install the Pelmo update: your home folder is unknown.");
    if (base::Error err = store::mkdirAll(folder, 0755)) return wrap(err);
    std::string target = folder + "/" + std::string(kBundleName);
    auto info = store::lstatPath(target);
    bool exists = info.ok();
    if (!exists && !info.error().is(base::kNotFound)) return wrap(info.error());
    if (exists && !info->isDir()) {
      return base::Error::New("Could not install the Pelmo update: " + target + " is not a folder.");
    }
    removeInterruptedStaging(folder, target);

    std::string staging = folder + "/" + std::string(kStagingPrefix) + "XXXXXX";
    int lock = -1;
    {
      std::lock_guard<std::mutex> guard(stagingMu());
      if (::mkdtemp(staging.data()) == nullptr) return wrap(base::Error::FromErrno(errno, "mkdir", staging));
      lock = lockUpdateFolder(staging, true);
      if (lock < 0) {
        base::Error err = base::Error::FromErrno(errno, "lock", staging);
        removeQuietly(staging);
        return wrap(err);
      }
    }
    base::Error err = unpackBundleArchive(context, packagePath, staging, kBundleName);
    // The last moment a cancelled request can stop the install: after the swap it is done.
    if (!err) err = context.err();
    if (!err) err = swapIntoPlace(staging + "/" + std::string(kBundleName), target, exists, staging);
    if (!err) err = store::syncWrittenPath(folder);
    removeQuietly(staging);  // the unpacked bundle on failure, the old bundle on success
    ::close(lock);           // after the removal: a half-removed folder is never taken for a live one
    if (!err) return {};
    // Whatever this failure left, and what an earlier install killed since this one began.
    removeInterruptedStaging(folder, target);
    return wrap(err);
  }

  void removeInterruptedInstalls() override {
    std::string folder = userVST3Folder();
    if (!folder.empty()) removeInterruptedStaging(folder, folder + "/" + std::string(kBundleName));
  }

 private:
  static base::Error wrap(const base::Error& err) {
    return base::Error::Wrap("Could not install the Pelmo update: " + err.message(), err);
  }
};

}  // namespace

UpdateInstaller& linuxUpdateInstaller() {
  static LinuxUpdateInstaller installer;
  return installer;
}

}  // namespace tamsel
