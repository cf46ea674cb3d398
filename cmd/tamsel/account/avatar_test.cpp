#include "cmd/tamsel/account/avatar.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <string>

#include "cmd/tamsel/account/image_decoder_memory.h"

namespace tamsel {
namespace {

std::string twoByTwoPNG() {
  const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  std::string png;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  EXPECT_TRUE(stbi_write_png_to_func(append, &png, 2, 2, 4, pixels, 8));
  return png;
}

// The offset of the named chunk's first byte (its length field).
size_t chunkAt(const std::string& png, const char* type) { return png.find(type) - 4; }

// A picture whose chunk checksums do not hold was damaged on its way: it is refused, whichever
// chunk it is, rather than drawn from what its bytes now say.
TEST(AvatarTest, APNGWhoseChecksumsAreWrongIsRefused) {
  const std::string good = twoByTwoPNG();
  ASSERT_TRUE(normalizeAvatarPNG(good).ok());
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const Case cases[] = {
      {"header checksum", flipped(chunkAt(good, "IHDR") + 8 + 13)},
      {"header data", flipped(chunkAt(good, "IHDR") + 8 + 12)},  // the interlace byte, checked by no decoder
      {"pixel data", flipped(chunkAt(good, "IDAT") + 9)},
      {"end checksum", flipped(good.size() - 1)},
      {"no end chunk", good.substr(0, chunkAt(good, "IEND"))},
      {"cut in a chunk", good.substr(0, chunkAt(good, "IDAT") + 10)},
      {"length past the end", flipped(chunkAt(good, "IDAT"))},
  };
  for (const Case& c : cases) {
    auto normalized = normalizeAvatarPNG(c.bytes);
    ASSERT_FALSE(normalized.ok()) << c.what;
    EXPECT_EQ(normalized.error().message(), "avatar image is damaged") << c.what;
  }
}

// A GIF of a few bytes declaring a canvas of w by h pixels, all of one colour.
std::string gifDeclaring(uint16_t w, uint16_t h) {
  std::string gif = "GIF89a";
  auto le16 = [&gif](uint16_t v) {
    gif.push_back(static_cast<char>(v & 0xff));
    gif.push_back(static_cast<char>(v >> 8));
  };
  le16(w);
  le16(h);
  gif += std::string("\x80\x00\x00\xff\x00\x00\x00\x00\x00", 9);  // two colours
  gif += ',';
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, w, h}) le16(v);
  gif += std::string("\x00\x02\x02" "D\x01\x00;", 7);
  return gif;
}

// A picture's size is judged on what its header declares, before a pixel is decoded: a few bytes
// can declare millions of pixels, which cost seconds to decode and redraw.
TEST(AvatarTest, PicturesOfTooManyPixelsAreRefusedFromTheirHeader) {
  struct Case {
    uint16_t w, h;
    bool refused;
  };
  const Case cases[] = {{217, 4087, true}, {513, 512, true}, {4096, 65, true}, {512, 512, false}, {1, 1, false}};
  for (const Case& c : cases) {
    const std::string gif = gifDeclaring(c.w, c.h);
    ASSERT_EQ(gif.size(), 35u);
    auto normalized = normalizeAvatarPNG(gif);
    const std::string size = std::to_string(c.w) + " by " + std::to_string(c.h);
    EXPECT_EQ(!normalized.ok(), c.refused) << size;
    if (normalized.ok()) continue;
    EXPECT_TRUE(normalized.error().is(kAvatarTooLarge)) << size;
    EXPECT_EQ(normalized.error().message(), "avatar image of " + size + " pixels is larger than 512 by 512");
  }
}

void appendBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
  appendBigEndian32(png, static_cast<uint32_t>(data.size()));
  const std::string typeAndData = type + data;
  png += typeAndData;
  appendBigEndian32(png, static_cast<uint32_t>(
                             ::crc32(0L, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size()))));
}

// A PNG of the given header whose pixel data is `rawBytes` zero bytes (filter "none", black),
// compressed: a few kilobytes can inflate to many megabytes.
std::string pngWithPixelData(uint32_t width, uint32_t height, int colorType, bool interlaced, size_t rawBytes) {
  std::string header;
  appendBigEndian32(header, width);
  appendBigEndian32(header, height);
  header += std::string{8, static_cast<char>(colorType), 0, 0, static_cast<char>(interlaced ? 1 : 0)};
  const std::string raw(rawBytes, '\0');
  uLongf size = compressBound(raw.size());
  std::string compressed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      raw.size(), Z_BEST_COMPRESSION),
            Z_OK);
  compressed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", "");
  return png;
}

// A picture's pixel data is inflated no further than its declared size calls for, before the
// decoder (which grows its buffer for as long as the data goes on) sees it: 1 MB of data that
// inflates to 1 GB once cost the helper 1 GB and seconds.
TEST(AvatarTest, PixelDataPastWhatTheSizeCallsForIsRefusedWithoutInflatingIt) {
  constexpr int kGray = 0, kRGBA = 6;
  struct Case {
    const char* what;
    uint32_t width, height;
    int colorType;
    bool interlaced;
    size_t rawBytes;
    int64_t needed;  // worked out by hand: a filter byte and the pixels of each row (of each pass)
    bool decodes;
  };
  const Case cases[] = {
      {"512 by 512 RGBA, exact", 512, 512, kRGBA, false, 512 * 2049, 512 * 2049, true},
      {"512 by 512 RGBA, 16 times over", 512, 512, kRGBA, false, 16 * 512 * 2049, 512 * 2049, false},
      {"1 by 1 gray, 8 MiB", 1, 1, kGray, false, 8 << 20, 2, false},
      // Passes of 1x1, 1x1, 2x1, 1x2 and 3x1 pixels: 15 bytes where plain rows take 12.
      {"3 by 3 gray interlaced, exact", 3, 3, kGray, true, 15, 15, true},
      {"3 by 3 gray interlaced, one byte over", 3, 3, kGray, true, 16, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvatarDecodeCost cost;
    auto normalized = normalizeAvatarPNG(pngWithPixelData(c.width, c.height, c.colorType, c.interlaced, c.rawBytes), &cost);
    ASSERT_EQ(normalized.ok(), c.decodes) << (normalized.ok() ? "" : normalized.error().message());
    if (c.decodes) {
      EXPECT_EQ(cost.inflatedBytes, c.needed);
      EXPECT_GT(cost.decoderPeakBytes, 0u);
      continue;
    }
    EXPECT_EQ(normalized.error().message(), "avatar image holds more pixel data than its size calls for");
    EXPECT_EQ(cost.inflatedBytes, c.needed + 1);
    EXPECT_EQ(cost.decoderPeakBytes, 0u) << "the decoder ran";
  }
}

std::string jpegOf(int width, int height) {
  std::string pixels(size_t(width) * height * 3, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 % 251);
  std::string jpeg;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  EXPECT_TRUE(stbi_write_jpg_to_func(append, &jpeg, width, height, 3, pixels.data(), 90));
  return jpeg;
}

// A JPEG with `extra` more scans: copies of its scan header with no coded data, before its end.
// The decoder reads each as a scan of the whole picture (of zero bits), as it reads a hostile
// progressive picture's end-of-band scans.
std::string jpegWithExtraScans(int extra) {
  std::string jpeg = jpegOf(64, 64);
  const size_t scan = jpeg.find("\xFF\xDA");
  const size_t length = size_t(static_cast<unsigned char>(jpeg[scan + 2])) << 8 | static_cast<unsigned char>(jpeg[scan + 3]);
  const std::string header = jpeg.substr(scan, 2 + length);
  std::string scans;
  for (int i = 0; i < extra; ++i) scans += header;
  jpeg.insert(jpeg.size() - 2, scans);  // before the end marker
  return jpeg;
}

// Scans are counted before the decoder runs: each one makes it visit every block of the picture
// however few bytes it takes, and 5 MB of them took seconds.
TEST(AvatarTest, JPEGsOfMoreScansThanAnEncoderWritesAreRefusedBeforeDecoding) {
  struct Case {
    int scans;
    bool refused;
  };
  for (const Case c : {Case{1, false}, Case{kAvatarMaxScans, false}, Case{kAvatarMaxScans + 1, true}, Case{50000, true}}) {
    SCOPED_TRACE(c.scans);
    AvatarDecodeCost cost;
    auto normalized = normalizeAvatarPNG(jpegWithExtraScans(c.scans - 1), &cost);
    EXPECT_EQ(cost.scans, c.scans);
    ASSERT_EQ(!normalized.ok(), c.refused) << (normalized.ok() ? "" : normalized.error().message());
    if (!c.refused) continue;
    EXPECT_TRUE(normalized.error().is(kAvatarTooLarge));
    EXPECT_EQ(normalized.error().message(),
              "avatar image of " + std::to_string(c.scans) + " scans has more than " + std::to_string(kAvatarMaxScans));
    EXPECT_EQ(cost.decoderPeakBytes, 0u) << "the decoder ran";
  }
}

// The decoder's memory is capped by the picture's declared size, and the cap leaves room for the
// largest pictures of every format: the counting allocator sees each block stb takes.
TEST(AvatarTest, TheDecodersMemoryStaysWithinWhatTheDeclaredSizeAllows) {
  std::string pixels(size_t(512) * 512 * 4, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 31 % 253);
  std::string png;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  ASSERT_TRUE(stbi_write_png_to_func(append, &png, 512, 512, 4, pixels.data(), 512 * 4));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {{"PNG", png}, {"JPEG", jpegOf(512, 512)}, {"GIF", gifDeclaring(512, 512)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvatarDecodeCost cost;
    ASSERT_TRUE(normalizeAvatarPNG(c.bytes, &cost).ok());
    EXPECT_GE(cost.decoderPeakBytes, size_t(512) * 512 * 4) << "the picture's pixels were not counted";
    EXPECT_LE(cost.decoderPeakBytes, cost.decoderBudget);
  }
  // A budget too small for the picture stops the decoder at its first block past it.
  ImageDecoderBudget budget(64 << 10);
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                           &width, &height, &channels, 4);
  EXPECT_EQ(decoded, nullptr);
  stbi_image_free(decoded);
  EXPECT_TRUE(budget.exceeded());
  EXPECT_LE(budget.peak(), size_t(64) << 10);
}

}  // namespace
}  // namespace tamsel
