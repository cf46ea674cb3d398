// The system side of a plug-in update: which kind of package this system installs, the check of
// the package's signature, and the installation itself. macOS installs the signed installer
// package with the system's package installer (administrator rights, asked for by macOS) and
// mirrors the system bundle into the user's copy; Linux unpacks a signed VST3 bundle archive
// into the user's VST3 folder. Tests put a fake in the process's slot.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamsel/update/release_manifest.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct releasePackageKind {
  std::string_view suffix;       // the file name's ending, compared without regard to case
  std::string_view defaultName;  // when the manifest names no file
  std::string_view wrongKind;    // the sentence for a package of another kind
};

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual releasePackageKind packageKind() const = 0;
  // Refuses a release whose manifest is not signed by the release signer. Runs before the
  // package is downloaded: a manifest that cannot pass costs no download.
  virtual base::Error verifyManifestSignature(const releaseManifest& manifest) = 0;
  // Refuses a downloaded package that is not signed by the release signer; nothing is installed
  // before this has passed.
  virtual base::Error verifyPackageSignature(const store::Context& context, const std::string& packagePath,
                                             const releaseManifest& manifest) = 0;
  // Installs the verified package. On failure the plug-in the producer had stays usable.
  virtual base::Error installPackage(const store::Context& context, const std::string& packagePath) = 0;
  // Removes what an install killed part-way left behind, never the work of an install running
  // now, in this process or another. Run as the helper starts.
  virtual void removeInterruptedInstalls() = 0;
};

// The installer of this system.
UpdateInstaller& updateInstaller();

// Replaces the process's installer while the object lives. For tests only.
class ScopedUpdateInstaller {
 public:
  explicit ScopedUpdateInstaller(UpdateInstaller& installer);
  ~ScopedUpdateInstaller();
  ScopedUpdateInstaller(const ScopedUpdateInstaller&) = delete;
  ScopedUpdateInstaller& operator=(const ScopedUpdateInstaller&) = delete;

 private:
  UpdateInstaller* previous_;
};

// The two systems' installers, both compiled everywhere so each is kept building.
UpdateInstaller& macosUpdateInstaller();
UpdateInstaller& linuxUpdateInstaller();

}  // namespace tamsel
