/*
 * Gives a positive override precedence over the system's processor count, keeping the override in
 * one process-wide atomic that scoped objects swap and restore.
 */
#include "internal/base/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

namespace base {

namespace {

std::atomic<int>& overrideCount() {
  static std::atomic<int> count{0};  // 0: no override
  return count;
}

int systemCpuCount() {
#ifdef __linux__
  // The affinity mask is what the process may really use (containers, taskset).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

int cpuCount() {
  const int forced = overrideCount().load();
  if (forced > 0) return forced;
  // Asked once, so a later change of the affinity mask is not seen.
  static const int count = systemCpuCount();
  return count;
}

// Overlapping objects must end in reverse order, or a stale count stays in force.
ScopedCpuCount::ScopedCpuCount(int count) : previous_(overrideCount().exchange(count)) {}

ScopedCpuCount::~ScopedCpuCount() { overrideCount().store(previous_); }

}  // namespace base
