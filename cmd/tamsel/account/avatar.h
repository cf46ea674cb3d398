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
// A progressive JPEG is drawn again with every scan, and a scan of a few bytes (one end-of-band
// run) makes the decoder visit every block of the picture: 5 MB of such scans took seconds. An
// encoder's progressive picture has about ten scans.
inline constexpr int kAvatarMaxScans = 64;
// A picture past kAvatarMaxPixels or kAvatarMaxScans.
inline constexpr base::ErrorKind kAvatarTooLarge{"avatar image too large"};

// What one picture cost to decode, for the checks that hold that cost to its declared size.
struct AvatarDecodeCost {
  int64_t inflatedBytes = 0;    // a PNG's pixel data, inflated before the decoder sees it
  int scans = 0;                // a JPEG's scans (markers that start one, counted before decoding)
  size_t decoderPeakBytes = 0;  // the most memory the decoder held at once
  size_t decoderBudget = 0;     // what the picture's declared size allowed it
};

// The picture redrawn as an RGBA PNG. A PNG's pixel data must inflate to no more than its
// declared size needs (checked before the decoder runs, which would grow its buffer for as long
// as the data goes on); the decoder's memory is capped by the declared size.
base::Result<std::string> normalizeAvatarPNG(std::string_view bytes, AvatarDecodeCost* cost = nullptr);

}  // namespace tamsel
