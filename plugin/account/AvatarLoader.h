// Reading the account picture: from the helper's "/account/avatar" route, and when that gives
// nothing, from the account's avatar URL itself. The direct read is the one place the plug-in
// decodes an image from the internet, so it holds the same line as the helper's route: https
// only (on every redirect hop), at most 2 MiB, and at most 4096 by 4096 pixels as the image's
// header declares them, checked before any pixel memory is taken.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

inline constexpr int corvalenAvatarMaxSide = 4096;

struct CorvalenImageSize {
  int width = 0, height = 0;
};

// The pixel size a PNG, JPEG or GIF declares (for a GIF the larger of its screen and its first
// frame); nothing for any other or a truncated header.
std::optional<CorvalenImageSize> declaredImageSize(const void* data, size_t size);

// GET `url` (trimmed) with the avatar headers, 5000 ms, at most 2 MiB, decoded as PNG, JPEG or
// GIF; a null image on any failure. Any thread; never throws.
juce::Image loadAvatarImage(const juce::String& url);

// The loader the editor hands the avatar cache: the helper's route first, then the URL.
juce::Image loadAccountAvatar(const juce::String& avatarUrl);

namespace corvalenTesting {
// Lets a test serve the "direct" picture from a loopback stub over plain http. Production code
// never calls it; every other http URL stays refused.
void allowLoopbackAvatarOrigin(const juce::String& origin);
}  // namespace corvalenTesting
