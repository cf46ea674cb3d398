// The image decoder and PNG encoder the avatar code uses, compiled into the program from the
// system's stb headers: the shared library that would carry them is not on a producer's desktop.
// Only the formats an account picture may come in (PNG, JPEG, GIF): stb's other decoders would
// be code that reads the network's bytes and that nothing needs.
#include "cmd/tamsel/account/image_decoder_memory.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
// The decoder's blocks go through the thread's budget (image_decoder_memory.h).
#define STBI_MALLOC(size) tamsel::imageDecoderMalloc(size)
#define STBI_REALLOC(block, size) tamsel::imageDecoderRealloc(block, size)
#define STBI_FREE(block) tamsel::imageDecoderFree(block)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
