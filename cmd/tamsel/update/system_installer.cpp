/*
 * Gives out the installer of the process: the replacement set by a living ScopedUpdateInstaller,
 * otherwise the one compiled in for the platform.
 */
#include "cmd/tamsel/update/system_installer.h"

#include <atomic>

#include "cmd/tamsel/update/linux_installer.h"
#include "cmd/tamsel/update/macos_installer.h"

namespace tamsel {

namespace {

UpdateInstaller& systemInstaller() {
#if defined(__APPLE__)
  return macosUpdateInstaller();
#else
  return linuxUpdateInstaller();
#endif
}

std::atomic<UpdateInstaller*> replacement{nullptr};

}  // namespace

UpdateInstaller& updateInstaller() {
  UpdateInstaller* installer = replacement.load();
  return installer ? *installer : systemInstaller();
}

// The exchange stores the new pointer and returns the former one in a single step, for the
// destructor to put back.
ScopedUpdateInstaller::ScopedUpdateInstaller(UpdateInstaller& installer) : previous_(replacement.exchange(&installer)) {}
ScopedUpdateInstaller::~ScopedUpdateInstaller() { replacement.store(previous_); }

}  // namespace tamsel
