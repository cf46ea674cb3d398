// The number of processors, which sizes worker pools; tests pin it to get the same pool sizes
// on every machine.
#pragma once

namespace base {

// The processors available to the process (at least 1), or the test override.
int cpuCount();

// Overrides cpuCount() for the life of the object (nested overrides restore in turn). For tests.
class ScopedCpuCount {
 public:
  explicit ScopedCpuCount(int count);
  ~ScopedCpuCount();
  ScopedCpuCount(const ScopedCpuCount&) = delete;
  ScopedCpuCount& operator=(const ScopedCpuCount&) = delete;

 private:
  int previous_;
};

}  // namespace base
