// The memory stb's image decoder takes, counted on the thread that decodes. The decoder sizes its
// buffers from what a picture says of itself, and grows its inflate buffer for as long as the
// compressed data goes on: a budget caps what one picture may take, whatever its bytes claim.
#pragma once

#include <cstddef>

namespace tamsel {

// While one lives, stb's allocations on this thread are counted, and one that would take the
// thread past limit bytes held at once fails (stb then gives up on the picture as out of
// memory). Without one, stb allocates as malloc does. Budgets do not nest.
class ImageDecoderBudget {
 public:
  explicit ImageDecoderBudget(size_t limit);
  ~ImageDecoderBudget();
  ImageDecoderBudget(const ImageDecoderBudget&) = delete;
  ImageDecoderBudget& operator=(const ImageDecoderBudget&) = delete;

  // The most bytes stb held at once on this thread since the budget began.
  size_t peak() const;
  // Whether an allocation was refused for the limit.
  bool exceeded() const;
};

// stb's allocator (stb_implementation.cpp defines STBI_MALLOC and the others as these).
void* imageDecoderMalloc(size_t size);
void* imageDecoderRealloc(void* block, size_t size);
void imageDecoderFree(void* block);

}  // namespace tamsel
