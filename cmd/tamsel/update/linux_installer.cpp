// Linux: the release is a signed archive of the bundle, unpacked into the user's VST3 folder
// (~/.vst3) without administrator rights. The new bundle is unpacked beside the old one and
// swapped in with one rename, so the producer always has a whole plug-in: the old one until the
// swap, the new one after it.
//
// Hosts scan the VST3 folder deeply, and a DAW reopened after a crash scans before any helper
// starts: nothing but the installed bundle there is ever named like one. The staging folder and
// what it holds (the unpacked bundle, the old one after the swap) carry names that do not end in
// ".vst3"; it stays inside the plug-in folder, on its file system, so the swap is one rename.
#include "cmd/tamsel/update/linux_installer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "cmd/tamsel/update/bundle_archive.h"

#include "cmd/tamsel/update/folder_lock.h"
#include "cmd/tamsel/update/release_signature.h"
#include "cmd/tamsel/update/user_vst3_folder.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_record.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/restore/fault_points.h"

namespace tamsel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleName = "Pelmo.vst3";
constexpr std::string_view kStagingPrefix = ".Pelmo.vst3.update-";
// In the staging folder: the unpacked bundle (after an exchange, the old one).
constexpr std::string_view kUnpackedName = "bundle";
// The name the bundle the producer had takes in the staging folder while a swap without the
// exchange runs (see swapIntoPlace).
constexpr std::string_view kPreviousName = "previous";
// In the per-user folder: which release the last install put in place, and which folder it is.
constexpr std::string_view kInstallRecordName = "plug-in-install.json";

std::atomic<bool> exchangeOffForTests{false};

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

// A staging folder left by an install that died (a half-unpacked bundle, or the old bundle after
// the swap) only takes room, under names no host takes for a plug-in; but a swap without the
// exchange killed between its two renames left no bundle in place, which goes back at once. An
// install holds its folder's lock until the folder is gone, so a folder whose lock can be taken
// belongs to no running install, in this process or another.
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
  if (!exchangeOffForTests.load()) {
    unsigned flags = targetExists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), flags) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return base::Error::FromErrno(errno, "rename", target);
  }
#endif
  // A file system without the exchange: move the old bundle aside, then the new one in, and put
  // the old one back when that fails. Between the two renames no bundle is in place: a kill there
  // is undone by the next sweep, which the window's question after a lost install runs at once.
  if (!targetExists) {
    if (::rename(fresh.c_str(), target.c_str()) != 0) return base::Error::FromErrno(errno, "rename", target);
    return {};
  }
  std::string aside = staging + "/" + std::string(kPreviousName);
  if (::rename(target.c_str(), aside.c_str()) != 0) return base::Error::FromErrno(errno, "rename", target);
  if (base::Error err = store::restoreFaultPoint("install:moved-aside")) return err;
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    base::Error err = base::Error::FromErrno(errno, "rename", target);
    ::rename(aside.c_str(), target.c_str());
    return err;
  }
  return {};
}

// The install record: the release and the identity of the folder it was unpacked into. A rename
// keeps a folder's identity, so the record names the installed release exactly when the bundle in
// place is that folder: written before the swap, it is true from the swap's instant on, and a
// bundle put there any other way is not taken for it.
struct installRecord {
  std::string version;
  std::string bundle;
  std::string device;
  std::string inode;
};

base::Error readJSON(const base::json::Value& v, installRecord& out) {
  return base::json::readRecord(v, "installRecord", out);
}

template <class Fields>
void recordFields(Fields& f, installRecord& v) {
  f.field("version", v.version)
      .field("bundle", v.bundle)
      .field("device", v.device)
      .field("inode", v.inode);
}

void writeJSON(base::json::Writer& w, const installRecord& v) { base::json::writeRecord(w, v); }

std::string installRecordPath() { return base::pelmoSupportFilePath(std::string(kInstallRecordName)); }

base::Error writeInstallRecord(const std::string& version, const std::string& target, const std::string& fresh) {
  auto info = store::lstatPath(fresh);
  if (!info.ok()) return info.error();
  const std::string path = installRecordPath();
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  if (std::string err = base::makePerUserFolder(base::dirName(path)); !err.empty()) return base::Error::New(err);
  installRecord record{version, target, std::to_string(info->device), std::to_string(info->inode)};
  auto text = base::json::marshal(record);
  if (!text.ok()) return text.error();
  return store::writeFileAtomically(path, *text, 0600);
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

  // What the install would fail on in the plug-in folder, found before a byte is downloaded: no
  // home, a bundle that is not a folder, a folder this user cannot write (read-only, another
  // user's). Writing is tried, not judged from the mode: the administrator may write anywhere, a
  // read-only mount refuses everyone.
  base::Error checkDestination() override {
    auto place = destination();
    if (!place.ok()) return place.error();
    std::string probe = place->folder + "/" + std::string(kStagingPrefix) + "XXXXXX";
    {
      std::lock_guard<std::mutex> guard(stagingMu());
      if (::mkdtemp(probe.data()) == nullptr) return cannotWrite(place->folder, errno);
      ::rmdir(probe.c_str());
    }
    return {};
  }

  base::Error installPackage(const store::Context& context, const std::string& packagePath,
                             std::string_view version) override {
    auto place = destination();
    if (!place.ok()) return place.error();
    const std::string& folder = place->folder;
    const std::string& target = place->target;
    removeInterruptedStaging(folder, target);

    std::string staging = folder + "/" + std::string(kStagingPrefix) + "XXXXXX";
    int lock = -1;
    {
      std::lock_guard<std::mutex> guard(stagingMu());
      if (::mkdtemp(staging.data()) == nullptr) return cannotWrite(folder, errno);
      lock = lockUpdateFolder(staging, true);
      if (lock < 0) {
        base::Error err = base::Error::FromErrno(errno, "lock", staging);
        removeQuietly(staging);
        return wrap(err);
      }
    }
    const std::string fresh = staging + "/" + std::string(kUnpackedName);
    // Each step's fault point (builds with tests): the tests kill the install right there.
    base::Error err = store::restoreFaultPoint("install:staging-made");
    if (!err) err = unpackBundleArchive(context, packagePath, staging, kBundleName, kUnpackedName);
    if (!err) err = store::restoreFaultPoint("install:unpacked");
    // The last moment a cancelled request can stop the install: after the swap it is done.
    if (!err) err = context.err();
    bool recorded = false;
    if (!err) err = writeInstallRecord(std::string(base::trimSpace(version)), target, fresh);
    if (!err) recorded = true;
    if (!err) err = store::restoreFaultPoint("install:recorded");
    if (!err) err = swapIntoPlace(fresh, target, place->exists, staging);
    // The record names a folder that is about to go: none of a failed install stays behind.
    if (err && recorded) (void)::unlink(installRecordPath().c_str());
    if (!err) err = store::restoreFaultPoint("install:swapped");
    if (!err) err = store::syncWrittenPath(folder);
    removeQuietly(staging);  // the unpacked bundle on failure, the old bundle on success
    if (!err) err = store::restoreFaultPoint("install:old-removed");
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

  std::string installedVersion() override {
    const std::string path = installRecordPath();
    if (path.empty()) return {};
    auto text = store::readFileBytes(path, 64 << 10);
    if (!text.ok()) return {};
    installRecord record;
    if (base::json::unmarshalInto(*text, record)) return {};
    std::string folder = userVST3Folder();
    if (folder.empty() || record.bundle != folder + "/" + std::string(kBundleName)) return {};
    auto placed = store::lstatPath(record.bundle);
    if (!placed.ok() || !placed->isDir() || std::to_string(placed->device) != record.device ||
        std::to_string(placed->inode) != record.inode) {
      return {};
    }
    return record.version;
  }

 private:
  struct place {
    std::string folder;  // ~/.vst3, made when missing
    std::string target;  // the bundle in it
    bool exists = false;
  };
  static base::Result<place> destination() {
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
    return place{folder, target, exists};
  }
  static base::Error cannotWrite(const std::string& folder, int err) {
    return base::Error::Wrap("Could not install the Pelmo update: Pelmo cannot write in the plug-in folder " + folder +
                                 " (" + std::string(::strerror(err)) + ").",
                             base::Error::FromErrno(err, "mkdir", folder));
  }
  static base::Error wrap(const base::Error& err) {
    return base::Error::Wrap("Could not install the Pelmo update: " + err.message(), err);
  }
};

}  // namespace

UpdateInstaller& linuxUpdateInstaller() {
  static LinuxUpdateInstaller installer;
  return installer;
}

ScopedSwapWithoutExchangeForTests::ScopedSwapWithoutExchangeForTests() { exchangeOffForTests.store(true); }
ScopedSwapWithoutExchangeForTests::~ScopedSwapWithoutExchangeForTests() { exchangeOffForTests.store(false); }

}  // namespace tamsel
