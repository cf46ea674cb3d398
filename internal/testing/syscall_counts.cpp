/*
 * Puts counting definitions of the C library's stat, open, link, flush and rename calls in front
 * of the real ones for the whole test program. A wrapper passes its kind and paths to note(), then
 * calls the next definition of the same name, found through dlsym. note() adds to file-level
 * atomics only while a SyscallCounter has switched counting on, after clearing them and storing
 * the watched paths. These counts belong to the process and not to the object, so a second counter
 * would wipe the first one's.
 */
#include "internal/testing/syscall_counts.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>

// No header of the C library's file calls is included: these definitions take their place for the
// whole program, with the same names and arguments.
struct stat;
struct statx;

namespace testing_support {
namespace {

// False outside a SyscallCounter's life: the wrappers still forward each call then, but leave the
// counts alone.
std::atomic<bool> counting{false};

// What each wrapper counts, as indices of the counts below.
enum callKind : size_t { stats, opens, readlinks, syncs, renames, kKinds };
using countsByKind = std::array<std::atomic<int64_t>, kKinds>;
countsByKind totals;

// The paths a counter watches, set before counting starts and left alone while it counts.
struct watchedPath {
  std::string path;
  countsByKind counts;
};
// Only the first watchedCount slots mean anything; a later one can still hold an earlier counter's
// path.
std::array<watchedPath, SyscallCounter::kMaxWatchedPaths> watched;
std::atomic<size_t> watchedCount{0};

// Compares the spelling byte for byte, so /a/b matches neither /a/b/ nor a relative path to the
// same folder. A null path names nothing, which is how note's unused path arguments drop out.
bool namesPath(const char* path, const std::string& want) {
  return path != nullptr && std::strcmp(path, want.c_str()) == 0;
}

// A call adds one to its kind's total and at most one to each watched slot, even if both its paths
// match: with /p/a watched, a rename from /p/a.tmp to /p/a adds 1 to each.
void note(callKind counted, const char* path = nullptr, const char* otherPath = nullptr) {
  if (!counting.load(std::memory_order_relaxed)) return;
  totals[counted].fetch_add(1, std::memory_order_relaxed);
  const size_t paths = watchedCount.load(std::memory_order_relaxed);
  for (size_t i = 0; i < paths; ++i) {
    if (namesPath(path, watched[i].path) || namesPath(otherPath, watched[i].path)) {
      watched[i].counts[counted].fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void resetCounts(countsByKind& counts) {
  for (std::atomic<int64_t>& count : counts) count = 0;
}

SyscallCounts countsOf(const countsByKind& counts) {
  // Filled by position, so the order here must stay that of SyscallCounts' members. The loads are
  // separate: while other threads make calls, the numbers need not belong to one instant.
  return {counts[stats].load(), counts[opens].load(), counts[readlinks].load(), counts[syncs].load(),
          counts[renames].load()};
}

}  // namespace

// Whether open's flags make it read a mode (O_CREAT or O_TMPFILE, whose values fcntl.h would
// give, but that header declares the functions defined below).
bool wantsMode(int flags) {
#ifdef __linux__
  // The open wrappers fetch the variadic mode only when this holds, since reading an argument the
  // caller did not pass is undefined; otherwise they forward 0. Octal flags 01101 (write, create,
  // truncate) contain 0100, so the mode is read.
  return (flags & 0100) != 0 || (flags & 020000000) != 0;
#else
  return (flags & 0x200) != 0;
#endif
}

namespace {

template <typename Function>
Function next(const char* name) {
  // RTLD_NEXT starts the search after the object holding this code, so it finds the library's
  // function and not the wrapper, which would call itself without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::string SyscallCounts::describe() const {
  return std::to_string(stats) + " stats, " + std::to_string(opens) + " opens, " + std::to_string(readlinks) +
         " link probes, " + std::to_string(syncs) + " flushes, " + std::to_string(renames) + " renames";
}

// Switches counting on last, so that no call is counted against a slot still being filled. Paths
// past the limit are dropped: given six, the first four are watched and onPath(4) returns zeros.
SyscallCounter::SyscallCounter(const std::vector<std::string>& watchedPaths) {
  resetCounts(totals);
  const size_t paths = std::min(watchedPaths.size(), kMaxWatchedPaths);
  for (size_t i = 0; i < paths; ++i) {
    watched[i].path = watchedPaths[i];
    resetCounts(watched[i].counts);
  }
  watchedCount = paths;
  counting = true;
}

SyscallCounter::~SyscallCounter() {
  counting = false;
  watchedCount = 0;
}

SyscallCounts SyscallCounter::counts() const { return countsOf(totals); }

SyscallCounts SyscallCounter::onPath(size_t i) const {
  return i < watchedCount.load() ? countsOf(watched[i].counts) : SyscallCounts{};
}

}  // namespace testing_support

using testing_support::note;
using testing_support::wantsMode;

// Strips the parentheses around a macro argument, so (from, to) reaches note() as two paths. Left
// in place, they would form a comma expression and pass only the second.
#define TAMSEL_UNPACK(...) __VA_ARGS__
// paths: the path arguments a watched path may be, as note's trailing arguments.
#define TAMSEL_COUNTED(counter, result, name, params, args, paths)    \
  extern "C" result name params noexcept {                               \
    static auto real = testing_support::next<result(*) params>(#name); \
    note(testing_support::counter, TAMSEL_UNPACK paths);                 \
    return real args;                                                      \
  }

// The real function is looked up once, at a wrapper's first call. Calls that take a folder
// descriptor are matched on the path argument as given, without the folder it is relative to.
TAMSEL_COUNTED(stats, int, stat, (const char* path, struct stat* out), (path, out), (path))
TAMSEL_COUNTED(stats, int, stat64, (const char* path, struct stat* out), (path, out), (path))
TAMSEL_COUNTED(stats, int, lstat, (const char* path, struct stat* out), (path, out), (path))
TAMSEL_COUNTED(stats, int, lstat64, (const char* path, struct stat* out), (path, out), (path))
TAMSEL_COUNTED(stats, int, fstatat, (int dir, const char* path, struct stat* out, int flags), (dir, path, out, flags),
               (path))
TAMSEL_COUNTED(stats, int, fstatat64, (int dir, const char* path, struct stat* out, int flags), (dir, path, out, flags),
               (path))
TAMSEL_COUNTED(stats, int, statx, (int dir, const char* path, int flags, unsigned mask, struct statx* out),
               (dir, path, flags, mask, out), (path))
TAMSEL_COUNTED(readlinks, ssize_t, readlink, (const char* path, char* buffer, size_t size), (path, buffer, size),
               (path))
TAMSEL_COUNTED(readlinks, char*, realpath, (const char* path, char* resolved), (path, resolved), (path))
TAMSEL_COUNTED(renames, int, rename, (const char* from, const char* to), (from, to), (from, to))
TAMSEL_COUNTED(renames, int, renameat, (int fromDir, const char* from, int toDir, const char* to),
               (fromDir, from, toDir, to), (from, to))
TAMSEL_COUNTED(renames, int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned flags),
               (fromDir, from, toDir, to, flags), (from, to))

// Not marked noexcept: the C library declares these as cancellation points.
#define TAMSEL_COUNTED_SYNC(name)                                        \
  extern "C" int name(int fd) {                                          \
    static auto real = testing_support::next<int (*)(int)>(#name);      \
    note(testing_support::syncs);                                        \
    return real(fd);                                                     \
  }
TAMSEL_COUNTED_SYNC(fsync)
TAMSEL_COUNTED_SYNC(fdatasync)

#define TAMSEL_COUNTED_OPEN(name)                                                        \
  extern "C" int name(const char* path, int flags, ...) {                                \
    static auto real = testing_support::next<int (*)(const char*, int, ...)>(#name);    \
    note(testing_support::opens, path);                                                        \
    va_list list;                                                                        \
    va_start(list, flags);                                                               \
    const mode_t mode = wantsMode(flags) ? va_arg(list, mode_t) : 0;                     \
    va_end(list);                                                                        \
    return real(path, flags, mode);                                                      \
  }
TAMSEL_COUNTED_OPEN(open)
TAMSEL_COUNTED_OPEN(open64)

#define TAMSEL_COUNTED_OPENAT(name)                                                          \
  extern "C" int name(int dir, const char* path, int flags, ...) {                           \
    static auto real = testing_support::next<int (*)(int, const char*, int, ...)>(#name);   \
    note(testing_support::opens, path);                                                            \
    va_list list;                                                                            \
    va_start(list, flags);                                                                   \
    const mode_t mode = wantsMode(flags) ? va_arg(list, mode_t) : 0;                         \
    va_end(list);                                                                            \
    return real(dir, path, flags, mode);                                                     \
  }
TAMSEL_COUNTED_OPENAT(openat)
TAMSEL_COUNTED_OPENAT(openat64)
