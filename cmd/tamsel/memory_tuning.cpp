#include "cmd/tamsel/memory_tuning.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TAMSEL_TUNE_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#endif

namespace tamsel {

#if defined(TAMSEL_TUNE_HEAP)

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Address space only: the pages are used as the model grows into them.
constexpr std::size_t kHeapReserve = std::size_t{1} << 30;
// The largest block glibc serves from the heap; larger ones get a mapping of their own.
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;

bool tuned = false;

void adviseLargePages(char* begin, char* end) {
  auto* first = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1));
  auto* last = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(end) & ~(kLargePage - 1));
  if (first < last) madvise(first, static_cast<std::size_t>(last - first), MADV_HUGEPAGE);
}

// Under strict accounting the reserve would count against every other program's memory.
bool strictOvercommit() {
  std::ifstream setting("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  return setting >> mode && mode == 2;
}

}  // namespace

void prepareHeapForOneShotCommand() {
  if (tuned || strictOvercommit()) return;
  // Blocks up to the largest size glibc accepts come from the heap, and freed memory stays in it
  // for the next list that grows instead of going back to the system and faulting in again.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapReserve * 2 - 1));
  // One growth of the heap by the whole reserve: a block larger than what is left at its top
  // makes glibc extend the break by the block plus the top pad.
  auto* before = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
  void* probe = std::malloc(kLargePage);
  asm volatile("" : : "r"(probe) : "memory");  // the pair would otherwise be optimised away
  mallopt(M_TOP_PAD, static_cast<int>(128 * 1024));  // glibc's default for any later growth
  auto* after = static_cast<char*>(sbrk(0));
  if (before != reinterpret_cast<char*>(-1) && after != reinterpret_cast<char*>(-1) && after > before) {
    adviseLargePages(before, after);
  }
  std::free(probe);
  tuned = true;
}

void limitHeapArenasForHelper() { mallopt(M_ARENA_MAX, 2); }

void adviseLargeBlock(void* block, std::size_t size) {
  if (!tuned || size < kMmapThreshold) return;
  adviseLargePages(static_cast<char*>(block), static_cast<char*>(block) + size);
}

#else

void prepareHeapForOneShotCommand() {}
void limitHeapArenasForHelper() {}
void adviseLargeBlock(void*, std::size_t) {}

#endif

}  // namespace tamsel
