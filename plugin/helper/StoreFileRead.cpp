#include "plugin/helper/StoreFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

constexpr int maxStoreJSONDepth = 64;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CorvalenStoreFileRead corvalenReadStoreFile(const juce::File& file, std::size_t maxBytes) {
  CorvalenStoreFileRead result;
  const auto path = file.getFullPathName();
  struct stat entry;
  if (::lstat(path.toRawUTF8(), &entry) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) result.outcome = CorvalenStoreFileRead::Outcome::unreadable;
    return result;
  }
  result.outcome = CorvalenStoreFileRead::Outcome::unreadable;
  if (!S_ISREG(entry.st_mode)) return result;
  // O_NONBLOCK: should a pipe replace the file after the check above, opening it must not wait
  // for a writer; O_NOFOLLOW: nor may a link that replaced it be followed.
  Descriptor descriptor;
  do {
    descriptor.fd = ::open(path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (descriptor.fd < 0 && errno == EINTR);
  if (descriptor.fd < 0) return result;
  struct stat opened;
  if (::fstat(descriptor.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return result;
  if (opened.st_size < 0 || static_cast<std::size_t>(opened.st_size) > maxBytes) return result;

  // The file may grow while it is read: one byte past the cap still counts as too big.
  std::string bytes;
  char chunk[16384];
  while (bytes.size() <= maxBytes) {
    const auto got = ::read(descriptor.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return result;
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t total = bytes.size();
  if (total > maxBytes) return result;
  const char* data = bytes.data();
  // A NUL would cut JUCE's text short, so a record holding one is not text.
  if (std::find(data, data + total, '\0') != data + total) return result;
  if (!juce::CharPointer_UTF8::isValidString(data, static_cast<int>(total))) return result;
  result.text = juce::String::fromUTF8(data, static_cast<int>(total));
  result.outcome = CorvalenStoreFileRead::Outcome::read;
  return result;
}

juce::var corvalenParseStoreJSON(const juce::String& text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (auto p = text.getCharPointer(); !p.isEmpty();) {
    const auto c = p.getAndAdvance();
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxStoreJSONDepth) return {};
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  juce::var parsed;
  if (juce::JSON::parse(text, parsed).failed()) return {};
  return parsed;
}
