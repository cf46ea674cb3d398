// The installer of this process: the system's own (macOS or Linux), or the fake a test puts in
// the process's slot.
#pragma once

#include "cmd/tamsel/update/update_installer.h"

namespace tamsel {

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

}  // namespace tamsel
