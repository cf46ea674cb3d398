// Decoding an account picture's bytes (PNG, JPEG or GIF) into an image. The bytes come from the
// internet or from a file on disk, so a corrupt or truncated picture must give a null image, never
// bring the host down: JUCE 7's own PNG loader, built against the system's libpng, returns from
// its error handler into a frame that has gone, and crashes on the first corrupt chunk. stb's
// decoder (the one the helper normalises avatars with) does the work instead.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// The picture as an ARGB image; a null image for anything stb cannot decode. Callers check the
// declared size first (declaredImageSize), so no pixel memory is taken for an oversized header.
// Any thread; never throws.
juce::Image decodeAvatarImage(const void* data, size_t size);
