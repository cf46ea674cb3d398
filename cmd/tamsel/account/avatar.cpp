#include "cmd/tamsel/account/avatar.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cmd/tamsel/account/image_decoder_memory.h"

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

// One chunk of a PNG: its type and its data.
struct PngChunk {
  std::string_view type;
  std::string_view data;
};

// The chunks up to the end chunk, each whole and matching its CRC; nothing when one is not. The
// decoder takes a PNG's chunk checksums on trust: a picture damaged on its way is refused here,
// as a browser refuses it, rather than drawn from whatever its bytes now say.
std::optional<std::vector<PngChunk>> intactPngChunks(std::string_view b) {
  std::vector<PngChunk> chunks;
  for (size_t at = 8;;) {
    if (b.size() - at < 12) return std::nullopt;
    const uint32_t length = bigEndian32(b, at);
    if (length > b.size() - at - 12) return std::nullopt;
    const std::string_view typeAndData = b.substr(at + 4, 4 + size_t(length));
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size()));
    if (crc != bigEndian32(b, at + 8 + length)) return std::nullopt;
    chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
    if (typeAndData.starts_with("IEND")) return chunks;
    at += 12 + size_t(length);
  }
}

// The bytes of filtered pixel data a PNG header calls for: every row's filter byte and its
// pixels, row by row of each of the seven passes when the picture is interlaced.
int64_t pngPixelDataBytes(std::string_view header) {
  const int64_t width = bigEndian32(header, 0), height = bigEndian32(header, 4);
  const int depth = static_cast<unsigned char>(header[8]);
  const int colorType = static_cast<unsigned char>(header[9]);
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  const int64_t bitsPerPixel = int64_t{channels} * depth;
  auto rows = [&](int64_t w, int64_t h) { return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
  if (header[12] == 0) return rows(width, height);
  struct Pass {
    int x, y, dx, dy;
  };
  constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  int64_t total = 0;
  for (const Pass& p : passes) total += rows((width - p.x + p.dx - 1) / p.dx, (height - p.y + p.dy - 1) / p.dy);
  return total;
}

struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

// Inflates a PNG's pixel data (its data chunks, in order) into a small scratch buffer, counting
// it, and stops one byte past what the header calls for: the decoder would otherwise grow its
// buffer for as long as the data goes on, and 1 MB of it inflates to 1 GB.
base::Error checkPngPixelData(const std::vector<PngChunk>& chunks, AvatarDecodeCost& cost) {
  const PngChunk* header = nullptr;
  bool rawDeflate = false;  // Apple's variant (a CgBI chunk first) leaves out the zlib wrapper
  for (const PngChunk& chunk : chunks) {
    if (chunk.type == "CgBI" && header == nullptr) rawDeflate = true;
    if (chunk.type == "IHDR" && header == nullptr) header = &chunk;
  }
  if (header == nullptr || header->data.size() != 13) return base::Error::New("avatar image is damaged");
  const int64_t needed = pngPixelDataBytes(header->data);
  InflateStream stream;
  if (inflateInit2(&stream.z, rawDeflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
    return base::Error::New("avatar image cannot be decoded");
  }
  stream.open = true;
  unsigned char scratch[16 << 10];
  for (const PngChunk& chunk : chunks) {
    if (chunk.type != "IDAT") continue;
    stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data.data()));
    stream.z.avail_in = static_cast<uInt>(chunk.data.size());
    while (stream.z.avail_in > 0) {
      const int64_t room = std::min<int64_t>(sizeof scratch, needed + 1 - cost.inflatedBytes);
      stream.z.next_out = scratch;
      stream.z.avail_out = static_cast<uInt>(room);
      const uInt before = stream.z.avail_in;
      const int result = inflate(&stream.z, Z_NO_FLUSH);
      cost.inflatedBytes += room - stream.z.avail_out;
      if (result == Z_BUF_ERROR && stream.z.avail_in == before && stream.z.avail_out == room) {
        return base::Error::New("avatar image is damaged");
      }
      if (cost.inflatedBytes > needed) {
        return base::Error::New("avatar image holds more pixel data than its size calls for");
      }
      if (result == Z_STREAM_END) return {};
      if (result != Z_OK && result != Z_BUF_ERROR) return base::Error::New("avatar image is damaged");
    }
  }
  return base::Error::New("avatar image is damaged");  // the data ends before its stream does
}

// An upper bound of a JPEG's scans: every marker that starts one. The pair cannot occur inside
// a scan's coded data (a data byte 0xFF is always followed by 0), so no scan goes uncounted.
int jpegScanMarkers(std::string_view b) {
  int count = 0;
  for (size_t at = b.find("\xFF\xDA"); at != std::string_view::npos; at = b.find("\xFF\xDA", at + 2)) ++count;
  return count;
}

// What the decoder may hold at once for a picture of this many pixels: its output and working
// copies (16-bit samples, four channels, a progressive JPEG's coefficients: about 18 bytes a pixel
// at most), and the compressed data it gathers, twice over while its buffer doubles.
size_t decoderBudgetFor(int64_t pixels, size_t inputBytes) {
  return size_t(32) * static_cast<size_t>(pixels) + 2 * inputBytes + (size_t(1) << 20);
}

struct PixelsDeleter {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

base::Result<std::string> normalizeAvatarPNG(std::string_view bytes, AvatarDecodeCost* costOut) {
  AvatarDecodeCost ignored;
  AvatarDecodeCost& cost = costOut != nullptr ? *costOut : ignored;
  cost = {};
  if (!knownFormat(bytes)) return base::Error::New("avatar image is not PNG, JPEG or GIF");
  std::optional<std::vector<PngChunk>> chunks;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
    chunks = intactPngChunks(bytes);
    if (!chunks) return base::Error::New("avatar image is damaged");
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
  if (chunks) {
    if (base::Error err = checkPngPixelData(*chunks, cost)) return err;
  }
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    cost.scans = jpegScanMarkers(bytes);
    if (cost.scans > kAvatarMaxScans) {
      return base::Error::New("avatar image of " + std::to_string(cost.scans) + " scans has more than " +
                                  std::to_string(kAvatarMaxScans),
                              &kAvatarTooLarge);
    }
  }
  // Declared before the pixels, so that they are given back while it still counts.
  cost.decoderBudget = decoderBudgetFor(int64_t{width} * height, bytes.size());
  ImageDecoderBudget budget(cost.decoderBudget);
  // Four channels: every picture becomes RGBA from its own origin (a GIF's first frame).
  std::unique_ptr<unsigned char, PixelsDeleter> pixels(
      stbi_load_from_memory(data, length, &width, &height, &channels, 4));
  cost.decoderPeakBytes = budget.peak();
  if (!pixels && budget.exceeded()) {
    return base::Error::New("avatar image needs more memory to decode than its size calls for", &kAvatarTooLarge);
  }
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
