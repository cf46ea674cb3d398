/*
 * Keeps one account picture for the selected URL and answers requests from memory, from the cache
 * file or from a load on the work queue. A request first selects its URL, which may fill the
 * picture from the file; otherwise its callback waits while a pool thread loads, shrinks and
 * encodes the picture. A timer drains the completions on the message thread, where finish() stores
 * the result and answers the waiters. Each change of URL, clear() and shutdown() moves
 * `generation`, and a completion that carries an older number is dropped.
 */
#include "plugin/account/AccountAvatarCache.h"

#include <cmath>
#include <cstdlib>

#include "internal/base/app_origin.h"
#include "plugin/account/AvatarDecode.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/helper/PrivateFileWrite.h"
#include "plugin/helper/StoreFileRead.h"

namespace {

constexpr int64_t maxFileBytes = 1572864;
constexpr size_t maxPNGBytes = 1048576;
// Base64 length of the largest PNG: 1048576 bytes make 349526 groups of 4 characters, 1398104 in
// all. The file limit leaves 174760 bytes for the other fields.
constexpr int maxPNGText = 1398104;
constexpr int maxSide = 256;
constexpr uint32_t failureBackoffMs = 10000;

// Pictures larger than the chip needs are shrunk on the pool thread, keeping the aspect ratio.
juce::Image boundedPicture(juce::Image picture) {
  if (!picture.isValid() || (picture.getWidth() <= maxSide && picture.getHeight() <= maxSide)) return picture;
  // The longer side becomes 256: 300 by 200 gives a scale of 0.853 and 256 by 171. The lower bound
  // of 1 matters for thin pictures, as 4096 by 1 would otherwise round to a height of 0.
  const double scale = std::min(double(maxSide) / std::max(picture.getWidth(), picture.getHeight()), 1.0);
  // Halves round to the even neighbour (the default rounding mode).
  const int width = std::max(1, int(std::nearbyint(scale * picture.getWidth())));
  const int height = std::max(1, int(std::nearbyint(scale * picture.getHeight())));
  return picture.rescaled(width, height);
}

// Empty text means "do not store": finish() still shows such a picture but writes no file.
juce::String pngTextOf(const juce::Image& picture) {
  if (!picture.isValid()) return {};
  juce::MemoryOutputStream png;
  juce::PNGImageFormat format;
  if (!format.writeImageToStream(picture, png)) return {};
  if (!boundedPNG(png.getData(), png.getDataSize())) return {};
  return juce::Base64::toBase64(png.getData(), png.getDataSize());
}

}  // namespace

juce::String avatarAppURL() {
  const char* value = std::getenv("PELMO_APP_URL");
  auto origin = juce::String::fromUTF8(value == nullptr ? "" : value).trim();
  if (origin.isEmpty()) origin = base::kPelmoBuiltInOrigin;
  while (origin.endsWithChar('/')) origin = origin.dropLastCharacters(1);
  return origin;
}

bool boundedPNG(const void* data, size_t size) {
  // 24 bytes reach exactly to the end of the height field: signature 8, chunk length 4, chunk type
  // 4, width 4, height 4.
  if (data == nullptr || size < 24 || size > maxPNGBytes) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The header chunk's length field: 13.
  if (std::memcmp(bytes, "\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) != 0) return false;
  const auto declared = declaredImageSize(data, size);
  return declared && declared->width >= 1 && declared->width <= maxSide && declared->height >= 1 &&
         declared->height <= maxSide;
}

CorvalenAccountAvatarCache::CorvalenAccountAvatarCache(juce::File avatarFile, Clock clock)
    : avatarFile(std::move(avatarFile)),
      clock(clock ? std::move(clock) : Clock([] { return juce::Time::getMillisecondCounter(); })) {}

CorvalenAccountAvatarCache::~CorvalenAccountAvatarCache() {
  stopTimer();
  workQueue.shutdown(-1);
}

void CorvalenAccountAvatarCache::select(const juce::String& wanted) {
  const auto trimmed = wanted.trim();
  // Selecting the same URL again keeps the picture, the waiters and the failure back-off.
  if (trimmed == url) return;
  // A load still running for the old URL cannot be recalled; the new number makes its completion
  // void. Clearing `busy` lets the new URL load meanwhile.
  ++generation;
  url = trimmed;
  currentImage = {};
  waiters.clear();
  busy = false;
  failed = false;
  loadFromFile(trimmed);
}

// select() has just emptied the picture, so each early return here simply means a cache miss, and
// request() then uses the loader.
void CorvalenAccountAvatarCache::loadFromFile(const juce::String& wanted) {
  if (wanted.isEmpty() || avatarFile.getFullPathName().isEmpty()) return;
  // Read on the message thread: a pipe or a link put in the file's place must not block or lead it.
  const auto read = corvalenReadStoreFile(avatarFile, size_t(maxFileBytes));
  if (read.outcome != CorvalenStoreFileRead::Outcome::read || read.text.isEmpty()) return;
  const auto parsed = corvalenParseStoreJSON(read.text);
  auto* object = parsed.getDynamicObject();
  if (object == nullptr) return;
  if (int(object->getProperty("schemaVersion")) != 1) return;
  if (object->getProperty("appUrl").toString() != avatarAppURL()) return;
  if (object->getProperty("url").toString() != wanted) return;
  const auto& png = object->getProperty("png");
  if (!png.isString() || png.toString().length() > maxPNGText) return;
  juce::MemoryOutputStream decoded;
  if (!juce::Base64::convertFromBase64(decoded, png.toString())) return;
  if (!boundedPNG(decoded.getData(), decoded.getDataSize())) return;
  currentImage = decodeAvatarImage(decoded.getData(), decoded.getDataSize());
}

void CorvalenAccountAvatarCache::request(const juce::String& wanted, Loader loader, Callback callback) {
  if (shutDown) {
    if (callback) callback(wanted.trim() == url ? currentImage : juce::Image());
    return;
  }
  select(wanted);
  if (currentImage.isValid() || url.isEmpty()) {
    if (callback) callback(currentImage);
    return;
  }
  // Unsigned subtraction stays right when the counter wraps: a failure at 4294967000 and a clock
  // of 1000 give 1296 ms.
  if (failed && clock() - failedAtMs < failureBackoffMs) {
    if (callback) callback(currentImage);
    return;
  }
  // Queued before the `busy` test, so a second request for the same URL shares the running load.
  if (callback) waiters.push_back(std::move(callback));
  if (busy) return;
  busy = true;
  startTimer(20);
  // Weak, so a pending completion does not keep the cache alive. This needs a cache owned by a
  // shared_ptr; without one the pointer is empty and no result arrives.
  std::weak_ptr<CorvalenAccountAvatarCache> weak = weak_from_this();
  const auto capturedGeneration = generation;
  const auto capturedURL = url;
  // Called with a result, this returns the completion that delivers it, provided the cache still
  // exists and still wants this URL.
  auto finishWith = [weak, capturedGeneration, capturedURL](juce::Image picture, juce::String pngText) {
    return [weak, capturedGeneration, capturedURL, picture = std::move(picture), pngText = std::move(pngText)] {
      auto cache = weak.lock();
      if (cache == nullptr || cache->generation != capturedGeneration || cache->url != capturedURL) return;
      cache->finish(picture, pngText);
    };
  };
  workQueue.submit(
      [finishWith, loader = std::move(loader)]() -> CorvalenAccountWorkQueue::Completion {
        auto picture = boundedPicture(loader ? loader() : juce::Image());
        auto pngText = pngTextOf(picture);
        return finishWith(std::move(picture), std::move(pngText));
      },
      finishWith(juce::Image(), juce::String()));
}

void CorvalenAccountAvatarCache::finish(juce::Image picture, const juce::String& pngText) {
  // Cleared before the waiters run, so that a callback can start another load.
  busy = false;
  currentImage = picture;
  failed = !picture.isValid();
  if (failed) failedAtMs = clock();
  if (picture.isValid() && avatarFile.getFullPathName().isNotEmpty() && url.isNotEmpty() && pngText.isNotEmpty()) {
    writeFile(pngText);
  }
  // The list is moved out first because a callback may call request() or clear(), which change
  // `waiters`.
  auto answering = std::move(waiters);
  waiters.clear();
  const auto answeringGeneration = generation;
  for (auto& waiter : answering) {
    // A callback may select another URL; the rest then belong to a picture no one waits for.
    if (generation != answeringGeneration) break;
    if (waiter) waiter(picture);
  }
}

void CorvalenAccountAvatarCache::writeFile(const juce::String& pngText) const {
  juce::DynamicObject::Ptr document = new juce::DynamicObject();
  document->setProperty("schemaVersion", 1);
  document->setProperty("appUrl", avatarAppURL());
  document->setProperty("url", url);
  document->setProperty("png", pngText);
  const auto text = juce::JSON::toString(juce::var(document.get()), true);
  // A longer file would be refused on reading, so it is not written.
  if (text.getNumBytesAsUTF8() > size_t(maxFileBytes)) return;
  // The picture identifies the account: readable by the user alone.
  corvalenWritePrivateFile(avatarFile, text);
}

void CorvalenAccountAvatarCache::timerCallback() {
  workQueue.drain();
  if (workQueue.idle()) stopTimer();
}

void CorvalenAccountAvatarCache::clear() {
  // Voids a running load, which could otherwise write the deleted file again.
  ++generation;
  url = {};
  currentImage = {};
  waiters.clear();
  busy = false;
  failed = false;
  if (avatarFile.getFullPathName().isNotEmpty()) avatarFile.deleteFile();
}

void CorvalenAccountAvatarCache::shutdown(int budgetMs) {
  shutDown = true;
  stopTimer();
  // `url` and the picture stay, so request() can still answer for the current URL after shutdown.
  ++generation;
  busy = false;
  waiters.clear();
  workQueue.shutdown(budgetMs);
}

void CorvalenAccountAvatarCache::rearm() {
  busy = false;
  // Forgetting the failure lets the first request after a shutdown load at once.
  failed = false;
  shutDown = false;
  failedAtMs = 0;
}
