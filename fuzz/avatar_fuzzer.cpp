// An account picture's bytes, as the helper downloads them from wherever the service points and
// turns them into the PNG the window shows: stb decodes PNG, JPEG and GIF here, the same build of
// it the plug-in decodes avatars with inside the DAW. A picture that decodes gives a PNG that
// decodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/tamsel/account/avatar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto png = tamsel::normalizeAvatarPNG(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!png.ok()) return 0;
  if (!tamsel::normalizeAvatarPNG(*png).ok()) std::abort();
  return 0;
}
