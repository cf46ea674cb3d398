// The account picture, redrawn as PNG whatever the service stored (PNG, JPEG or GIF), so the
// plug-in never decodes images from the internet itself.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tamsel {

// Pictures larger than this in either direction are refused from their header, before any
// pixel memory is taken: a small file can claim a huge image.
inline constexpr int kAvatarMaxSide = 4096;

base::Result<std::string> normalizeAvatarPNG(std::string_view bytes);

}  // namespace tamsel
