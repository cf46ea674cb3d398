/*
 * Fetches an account picture over HTTP and decodes it only once its header has declared an
 * acceptable size. Both sources, the helper's route and the direct URL, run through
 * loadAvatarImage, which follows redirects itself so that it can test the address of each hop.
 * Successful bodies go to decodeBounded, where declaredImageSize picks a header reader by
 * signature. The loopback origin is the state shared between threads, and it is touched only under
 * its mutex.
 */
#include "plugin/account/AvatarLoader.h"

#include <mutex>

#include "plugin/account/AvatarDecode.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/ReleaseVersion.h"

namespace {

constexpr int timeoutMs = 5000;
constexpr size_t maxBytes = 2097152;
constexpr int maxRedirects = 5;

// Allocated once and never deleted, so a load still running on another thread at shutdown cannot
// lock a destroyed mutex.
std::mutex& loopbackMutex() {
  static auto* instance = new std::mutex();
  return *instance;
}

juce::String& loopbackOrigin() {
  static auto* instance = new juce::String();
  return *instance;
}

uint32_t bigEndian16(const uint8_t* b) { return (uint32_t(b[0]) << 8) | b[1]; }
uint32_t littleEndian16(const uint8_t* b) { return (uint32_t(b[1]) << 8) | b[0]; }
uint32_t bigEndian32(const uint8_t* b) { return (bigEndian16(b) << 16) | bigEndian16(b + 2); }

std::optional<CorvalenImageSize> pngSize(const uint8_t* b, size_t size) {
  // 24 bytes reach just past the height: signature 0 to 7, chunk length 8 to 11, "IHDR" at 12,
  // width at 16, height at 20.
  if (size < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return std::nullopt;
  const auto width = bigEndian32(b + 16), height = bigEndian32(b + 20);
  // A larger value would turn negative in the casts to int below.
  if (width > 0x7fffffff || height > 0x7fffffff) return std::nullopt;
  return CorvalenImageSize{int(width), int(height)};
}

// The decoder takes the size of the first frame that declares one (SOF0 to SOF15 but the
// table markers); every frame header before the scan is checked.
std::optional<CorvalenImageSize> jpegSize(const uint8_t* b, size_t size) {
  std::optional<CorvalenImageSize> found;
  size_t at = 2;
  while (at + 4 <= size) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: a segment of length 17 at offset 2
    // puts the next marker at 21.
    const size_t length = bigEndian16(b + at + 2);
    if (length < 2 || at + 2 + length > size) return found;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Height sits at offsets 5 and 6 and width at 7 and 8 from the marker, so a length of 7 is
      // the least that covers both.
      if (length < 7) return std::nullopt;
      const CorvalenImageSize declared{int(bigEndian16(b + at + 7)), int(bigEndian16(b + at + 5))};
      if (!found || declared.width > found->width || declared.height > found->height) found = declared;
    }
    if (marker == 0xDA || marker == 0xD9) return found;
    at += 2 + length;
  }
  return found;
}

// The decoder allocates the first frame's own size, which a file may set far above its screen.
std::optional<CorvalenImageSize> gifSize(const uint8_t* b, size_t size) {
  if (size < 13) return std::nullopt;
  CorvalenImageSize result{int(littleEndian16(b + 6)), int(littleEndian16(b + 8))};
  size_t at = 13;
  // The low three bits n give a colour table of 2^(n+1) entries of 3 bytes. With n = 7 that is 768
  // bytes, so the first block starts at 781.
  if (b[10] & 0x80) at += 3u * (2u << (b[10] & 7));
  while (at < size) {
    if (b[at] == 0x2C) {
      if (at + 9 > size) return std::nullopt;
      // Each side is compared by itself: a 10 by 10 screen with a 300 by 5 frame gives 300 by 10.
      result.width = std::max(result.width, int(littleEndian16(b + at + 5)));
      result.height = std::max(result.height, int(littleEndian16(b + at + 7)));
      return result;
    }
    if (b[at] != 0x21 || at + 2 > size) return std::nullopt;
    at += 2;  // introducer and label, then data sub-blocks up to an empty one
    while (at < size && b[at] != 0) at += 1u + b[at];
    // Steps over the empty sub-block. In truncated data the offset is already at the end, so the
    // outer loop stops and nothing is returned.
    ++at;
  }
  return std::nullopt;
}

bool isHttps(const juce::String& url) { return url.startsWithIgnoreCase("https://"); }

bool allowedDirectURL(const juce::String& url) {
  if (isHttps(url)) return true;
  std::lock_guard<std::mutex> lock(loopbackMutex());
  // The added slash ends the host and port: without it an origin ending in ":80" would also admit
  // port 8080.
  return loopbackOrigin().isNotEmpty() && url.startsWith(loopbackOrigin() + "/");
}

// A Location relative to `from`: absolute, scheme-relative or host-relative.
juce::String resolveLocation(const juce::String& from, const juce::String& location) {
  if (location.containsIgnoreCase("://")) return location;
  const auto scheme = from.upToFirstOccurrenceOf("://", true, false);
  if (location.startsWith("//")) return scheme.dropLastCharacters(2) + location;
  const auto authority = from.fromFirstOccurrenceOf("://", false, false).upToFirstOccurrenceOf("/", false, false);
  if (location.startsWith("/")) return scheme + authority + location;
  // A path-relative Location such as "next.png" gives an empty URL, which allowedDirectURL refuses
  // on the next hop.
  return {};
}

juce::Image decodeBounded(const juce::MemoryBlock& body) {
  // Data whose format or size cannot be read stops here and never reaches stb. A side of 4096
  // passes, one of 4097 does not.
  const auto size = declaredImageSize(body.getData(), body.getSize());
  if (!size || size->width < 1 || size->height < 1 || size->width > corvalenAvatarMaxSide ||
      size->height > corvalenAvatarMaxSide) {
    return {};
  }
  return decodeAvatarImage(body.getData(), body.getSize());
}

}  // namespace

namespace corvalenTesting {
void allowLoopbackAvatarOrigin(const juce::String& origin) {
  std::lock_guard<std::mutex> lock(loopbackMutex());
  loopbackOrigin() = origin;
}
}  // namespace corvalenTesting

std::optional<CorvalenImageSize> declaredImageSize(const void* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  const auto* b = static_cast<const uint8_t*>(data);
  if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return pngSize(b, size);
  if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpegSize(b, size);
  if (size >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return gifSize(b, size);
  return std::nullopt;
}

juce::Image loadAvatarImage(const juce::String& rawURL) {
  try {
    auto url = rawURL.trim();
    if (url.isEmpty()) return {};
    const juce::String headers = juce::String("Accept: image/png,image/jpeg,image/gif,*/*\r\nUser-Agent: PelmoVST/") +
                                 corvalenPluginVersion + "\r\n";
    if (corvalenIsHelperURL(juce::URL(url))) {
      // The helper's picture only from a helper that proved it holds the token.
      int status = 0;
      if (!CorvalenHelperClient::helperIsProven(status)) return {};
      // No reply headers are collected on this route, so a redirect from the helper counts as a
      // failure like any other status outside 200 to 299.
      const auto body = corvalenReadAccountResponse(juce::URL(url), "GET", headers, timeoutMs, maxBytes, 0, status);
      if (status < 200 || status > 299 || body.isEmpty()) return {};
      return decodeBounded(body);
    }
    // Redirects are followed here, one hop at a time, so that none leads off https.
    for (int hop = 0; hop <= maxRedirects; ++hop) {
      if (!allowedDirectURL(url)) return {};
      int status = 0;
      juce::StringPairArray replyHeaders;
      const auto body =
          corvalenReadAccountResponse(juce::URL(url), "GET", headers, timeoutMs, maxBytes, 0, status, &replyHeaders);
      const auto location = replyHeaders.getValue("Location", {}).trim();
      // A 3xx reply without a Location falls through to the status test below and gives a null
      // image.
      if (status >= 300 && status <= 399 && location.isNotEmpty()) {
        url = resolveLocation(url, location);
        continue;
      }
      if (status < 200 || status > 299 || body.isEmpty()) return {};
      return decodeBounded(body);
    }
    return {};
  } catch (...) {
    return {};
  }
}

juce::Image loadAccountAvatar(const juce::String& avatarUrl) {
  auto picture = loadAvatarImage(corvalenHelperBaseURL() + "/account/avatar");
  return picture.isValid() ? picture : loadAvatarImage(avatarUrl);
}
