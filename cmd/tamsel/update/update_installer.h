// The system side of a plug-in update: which kind of package a system installs, the check of
// the package's signature, and the installation itself. macOS installs the signed installer
// package with the system's package installer (administrator rights, asked for by macOS) and
// mirrors the system bundle into the user's copy; Linux unpacks a signed VST3 bundle archive
// into the user's VST3 folder. system_installer.h chooses the one this process uses.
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
  // What the install would fail on at its destination (a plug-in folder this user cannot write),
  // found before the package is downloaded.
  virtual base::Error checkDestination() { return {}; }
  // Installs the verified package of the release `version`. On failure the plug-in the producer
  // had stays usable.
  virtual base::Error installPackage(const store::Context& context, const std::string& packagePath,
                                     std::string_view version) = 0;
  // Removes what an install killed part-way left behind, never the work of an install running
  // now, in this process or another. Run as the helper starts, and before installedVersion is
  // asked.
  virtual void removeInterruptedInstalls() = 0;
  // The release an install of this helper put in place, while that bundle is still the installed
  // one; empty when unknown (never installed here, replaced since, or a system that cannot tell).
  // An install killed at any step is thus told apart: before its swap the old bundle is in place,
  // after it the new one.
  virtual std::string installedVersion() { return {}; }
};

}  // namespace tamsel
