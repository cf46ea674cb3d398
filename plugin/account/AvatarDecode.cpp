/*
 * Turns encoded picture bytes into a JUCE image by having stb decode them to rows of RGBA and
 * copying those pixel by pixel.
 */
#include "plugin/account/AvatarDecode.h"

#include <stb_image.h>

#include <climits>
#include <memory>

juce::Image decodeAvatarImage(const void* data, size_t size) {
  if (data == nullptr || size == 0 || size > size_t(INT_MAX)) return {};
  int width = 0, height = 0, channels = 0;
  // Asking stb for 4 channels expands grey or RGB pictures too, which the copy's stride of width *
  // 4 relies on.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(static_cast<const stbi_uc*>(data), int(size), &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels || width <= 0 || height <= 0) return {};
  juce::Image image(juce::Image::ARGB, width, height, false);
  const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
  for (int y = 0; y < height; ++y) {
    const stbi_uc* source = pixels.get() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x, source += 4) {
      out.setPixelColour(x, y, juce::Colour(source[0], source[1], source[2], source[3]));
    }
  }
  return image;
}
