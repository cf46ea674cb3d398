// The account picture, redrawn as PNG whatever the service stored (PNG, JPEG or GIF), so the
// plug-in never decodes images from the internet itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tamsel {

// Pictures of more pixels than this are refused from their header, before any is decoded: a
// 37-byte GIF can declare 217 by 4087 pixels, and decoding and redrawing those took seconds. The
// window shows the picture at 256 by 256 pixels at most (it shrinks larger ones); 512 by 512 is
// ample for that, and costs a fraction of a second.
inline constexpr int64_t kAvatarMaxPixels = int64_t{512} * 512;
// A picture past kAvatarMaxPixels.
inline constexpr base::ErrorKind kAvatarTooLarge{"avatar image too large"};

base::Result<std::string> normalizeAvatarPNG(std::string_view bytes);

}  // namespace tamsel
