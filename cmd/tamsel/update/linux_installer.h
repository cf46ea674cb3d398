// The Linux side of an update: a signed VST3 bundle archive unpacked into the user's VST3 folder
// and swapped in for the bundle there.
#pragma once

#include "cmd/tamsel/update/update_installer.h"

namespace tamsel {

// Compiled on every system, so that it is kept building.
UpdateInstaller& linuxUpdateInstaller();

// Makes the Linux installer swap bundles as on a file system that cannot exchange two names in
// one step, while the object lives. For tests only.
class ScopedSwapWithoutExchangeForTests {
 public:
  ScopedSwapWithoutExchangeForTests();
  ~ScopedSwapWithoutExchangeForTests();
  ScopedSwapWithoutExchangeForTests(const ScopedSwapWithoutExchangeForTests&) = delete;
  ScopedSwapWithoutExchangeForTests& operator=(const ScopedSwapWithoutExchangeForTests&) = delete;
};

}  // namespace tamsel
