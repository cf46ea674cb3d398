/*
 * Resolves the installer on each call: a null slot means the platform's own, another value the
 * replacement in force.
 */
#include "cmd/tamsel/update/update_installer.h"

#include <atomic>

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

// Only the pointer is kept, so the given installer must outlive its use through the slot.
ScopedUpdateInstaller::ScopedUpdateInstaller(UpdateInstaller& installer) : previous_(replacement.exchange(&installer)) {}
ScopedUpdateInstaller::~ScopedUpdateInstaller() { replacement.store(previous_); }

}  // namespace tamsel
