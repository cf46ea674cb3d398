// The counting allocator stb's decoder takes its blocks from (stb_implementation.cpp points
// STBI_MALLOC and the others here).
#include "cmd/tamsel/account/image_decoder_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tamsel {

namespace {

struct Ledger {
  bool active = false;
  bool exceeded = false;
  size_t limit = 0;
  size_t held = 0;
  size_t peak = 0;
};
thread_local Ledger ledger;

// Each block starts with its size, so a free or a realloc knows what it gives back. Sixteen bytes
// keep the caller's part aligned as malloc's is.
constexpr size_t kHeader = 16;

bool charge(size_t previous, size_t size) {
  if (!ledger.active) return true;
  // A block from before the budget began is given back without counting.
  const size_t after = previous > ledger.held ? 0 : ledger.held - previous;
  if (size > ledger.limit || after > ledger.limit - size) {
    ledger.exceeded = true;
    return false;
  }
  ledger.held = after + size;
  if (ledger.held > ledger.peak) ledger.peak = ledger.held;
  return true;
}

size_t sizeOf(void* block) {
  size_t size;
  std::memcpy(&size, static_cast<char*>(block) - kHeader, sizeof size);
  return size;
}

}  // namespace

ImageDecoderBudget::ImageDecoderBudget(size_t limit) { ledger = Ledger{true, false, limit, 0, 0}; }

ImageDecoderBudget::~ImageDecoderBudget() { ledger = Ledger{}; }

size_t ImageDecoderBudget::peak() const { return ledger.peak; }

bool ImageDecoderBudget::exceeded() const { return ledger.exceeded; }

void* imageDecoderMalloc(size_t size) {
  if (size > SIZE_MAX - kHeader || !charge(0, size)) return nullptr;
  char* base = static_cast<char*>(std::malloc(size + kHeader));
  if (base == nullptr) {
    charge(size, 0);
    return nullptr;
  }
  std::memcpy(base, &size, sizeof size);
  return base + kHeader;
}

void* imageDecoderRealloc(void* block, size_t size) {
  if (block == nullptr) return imageDecoderMalloc(size);
  const size_t previous = sizeOf(block);
  if (size > SIZE_MAX - kHeader || !charge(previous, size)) return nullptr;
  char* base = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, size + kHeader));
  if (base == nullptr) {
    charge(size, previous);
    return nullptr;
  }
  std::memcpy(base, &size, sizeof size);
  return base + kHeader;
}

void imageDecoderFree(void* block) {
  if (block == nullptr) return;
  charge(sizeOf(block), 0);
  std::free(static_cast<char*>(block) - kHeader);
}

}  // namespace tamsel
