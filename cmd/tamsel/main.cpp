#include <cstdlib>
#include <new>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/memory_tuning.h"

int main(int argc, char** argv) { return tamsel::runMain(argc, argv); }

#if !defined(__SANITIZE_ADDRESS__)
// The standard allocation, plus large-page advice for the few blocks too large for the heap (a
// long list of a large set's model). The sanitized build keeps the sanitizer's own operator new.
void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  void* block;
  while ((block = std::malloc(size)) == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  tamsel::adviseLargeBlock(block, size);
  return block;
}
#endif
