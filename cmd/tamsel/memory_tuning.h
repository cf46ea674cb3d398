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

// Marks a block the allocator gave a mapping of its own (too large for the heap) for large pages
// before it is first touched, once prepareHeapForOneShotCommand has run; called by the program's
// operator new.
void adviseLargeBlock(void* block, std::size_t size);

}  // namespace tamsel
