#include "cmd/tamsel/account/avatar.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>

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

}  // namespace
}  // namespace tamsel
