// Counts the file-system calls this process makes while a SyscallCounter lives, so that a test
// can hold an operation to a cost (stats, opens, flushes per file) that a clock cannot show on a
// fast machine. The C library's entry points are wrapped by the test program itself (only a
// program that uses this counter links the wrappers); each wrapper counts and calls through.
// Calls the C library makes inside its own functions (the link probes of realpath) are not seen:
// realpath counts as one resolve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct SyscallCounts {
  int64_t stats = 0;     // stat, lstat, fstatat, statx: a query of a path
  int64_t opens = 0;     // open, openat
  int64_t readlinks = 0; // readlink, and realpath (each resolve probes every component)
  int64_t syncs = 0;     // fsync, fdatasync
  int64_t renames = 0;   // rename, renameat, renameat2
  // Stats and link probes: what a check of a file costs without reading it.
  int64_t metadata() const { return stats + readlinks; }
  std::string describe() const;
};

// Counts from construction until counts() is read; one counter at a time in a process. It also
// counts, for each of the given paths (at most kMaxWatchedPaths), the calls that name exactly that
// path: how often an operation looks a folder up again, whatever it does with the files in it.
class SyscallCounter {
 public:
  static constexpr size_t kMaxWatchedPaths = 4;
  explicit SyscallCounter(const std::vector<std::string>& watchedPaths = {});
  ~SyscallCounter();
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;
  SyscallCounts counts() const;
  // The calls naming exactly watchedPaths[i] (a path given to realpath counts as a link probe).
  SyscallCounts onPath(size_t i) const;
};

}  // namespace testing_support
