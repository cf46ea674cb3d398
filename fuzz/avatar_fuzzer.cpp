// An account picture's bytes, as the helper downloads them from wherever the service points and
// turns them into the PNG the window shows: stb decodes PNG, JPEG and GIF here, the same build of
// it the plug-in decodes avatars with inside the DAW. A picture that decodes gives a PNG that
// decodes again.
//
// A PNG's chunk checksums are made right before it is read: the helper refuses a picture whose
// checksums fail, and mutations would otherwise never get past them to the pixel data. fuzz.sh
// runs this harness under a memory limit far below what a picture's pixel data may inflate to.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/tamsel/account/avatar.h"

namespace {

uint32_t bigEndian32(const std::string& b, size_t at) {
  return uint32_t(static_cast<unsigned char>(b[at])) << 24 | uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
         uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | uint32_t(static_cast<unsigned char>(b[at + 3]));
}

void withChunkChecksums(std::string& png) {
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) return;
  for (size_t at = 8; png.size() - at >= 12;) {
    const uint32_t length = bigEndian32(png, at);
    if (length > png.size() - at - 12) return;
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + size_t(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  withChunkChecksums(bytes);
  tamsel::AvatarDecodeCost cost;
  const auto png = tamsel::normalizeAvatarPNG(bytes, &cost);
  if (cost.decoderPeakBytes > cost.decoderBudget) std::abort();
  if (!png.ok()) return 0;
  if (!tamsel::normalizeAvatarPNG(*png).ok()) std::abort();
  return 0;
}
