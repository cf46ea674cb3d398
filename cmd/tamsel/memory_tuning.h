#pragma once

#include <cstddef>

namespace tamsel {

// Prepares the allocator of a command that reads a set once and exits (not the long-lived
// helper). Each first touch of a fresh 4 KiB page costs tens of microseconds on a virtual machine,
// and a large set's model touches tens of thousands of them while its lists grow; in 2 MiB pages
// the same memory costs a few hundred faults. The heap is grown once in advance, marked for large
// pages and kept (never given back while the command runs); pages are still only used when
// touched. Does nothing where the system or the build cannot do it (a sanitized build, strict
// overcommit, another C library).
void prepareHeapForOneShotCommand();

// Limits the allocator of the long-lived helper to two arenas. The helper serves each request on a
// thread of its own, and glibc gives threads that meet in the allocator an arena of their own (up
// to eight per core), each keeping the pages its requests freed: the window's polls, sent side by
// side, opened arena after arena over a session, and the helper's memory grew with them while what
// it held did not. Its requests wait on files far more than on the allocator. Does nothing where
// the system or the build cannot do it (a sanitized build, another C library).
void limitHeapArenasForHelper();

// Marks a block the allocator gave a mapping of its own (too large for the heap) for large pages
// before it is first touched, once prepareHeapForOneShotCommand has run; called by the program's
// operator new.
void adviseLargeBlock(void* block, std::size_t size);

}  // namespace tamsel
