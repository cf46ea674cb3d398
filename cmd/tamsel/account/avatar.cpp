#include "cmd/tamsel/account/avatar.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <memory>

namespace tamsel {

namespace {

bool knownFormat(std::string_view b) {
  return b.starts_with("\x89PNG\r\n\x1a\n") || b.starts_with("\xFF\xD8\xFF") || b.starts_with("GIF87a") ||
         b.starts_with("GIF89a");
}

uint32_t bigEndian32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The decoder takes a PNG's chunk checksums on trust: a picture damaged on its way is refused
// here, as a browser refuses it, rather than drawn from whatever its bytes now say. Every chunk
// up to the end chunk must be whole and match its CRC.
bool pngChunksIntact(std::string_view b) {
  for (size_t at = 8;;) {
    if (b.size() - at < 12) return false;
    const uint32_t length = bigEndian32(b, at);
    if (length > b.size() - at - 12) return false;
    const std::string_view typeAndData = b.substr(at + 4, 4 + size_t(length));
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size()));
    if (crc != bigEndian32(b, at + 8 + length)) return false;
    if (typeAndData.starts_with("IEND")) return true;
    at += 12 + size_t(length);
  }
}

struct PixelsDeleter {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

base::Result<std::string> normalizeAvatarPNG(std::string_view bytes) {
  if (!knownFormat(bytes)) return base::Error::New("avatar image is not PNG, JPEG or GIF");
  if (bytes.starts_with("\x89PNG\r\n\x1a\n") && !pngChunksIntact(bytes)) {
    return base::Error::New("avatar image is damaged");
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    return base::Error::New("avatar image cannot be decoded");
  }
  if (width <= 0 || height <= 0) return base::Error::New("avatar image is empty");
  if (int64_t{width} * height > kAvatarMaxPixels) {
    return base::Error::New("avatar image of " + std::to_string(width) + " by " + std::to_string(height) +
                                " pixels is larger than 512 by 512",
                            &kAvatarTooLarge);
  }
  // Four channels: every picture becomes RGBA from its own origin (a GIF's first frame).
  std::unique_ptr<unsigned char, PixelsDeleter> pixels(
      stbi_load_from_memory(data, length, &width, &height, &channels, 4));
  if (!pixels) return base::Error::New("avatar image cannot be decoded");
  if (width <= 0 || height <= 0) return base::Error::New("avatar image is empty");
  std::string png;
  auto append = [](void* context, void* chunk, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(chunk), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 4, pixels.get(), width * 4)) {
    return base::Error::New("avatar image cannot be encoded");
  }
  return png;
}

}  // namespace tamsel
