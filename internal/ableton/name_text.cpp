#include "internal/ableton/name_text.h"

#include <utf8proc.h>

#include <cstdint>

namespace ableton {
namespace {

// White space as Unicode's White_Space property defines it (the set Go's unicode.IsSpace uses).
bool isUnicodeSpace(utf8proc_int32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point at pos; invalid bytes count as one non-space unit.
utf8proc_ssize_t decodeAt(std::string_view text, size_t pos, utf8proc_int32_t& c) {
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                        static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
  if (n <= 0) {
    c = -1;
    return 1;
  }
  return n;
}

}  // namespace

std::string_view trimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = decodeAt(text, begin, c);
    if (!isUnicodeSpace(c)) break;
    begin += static_cast<size_t>(n);
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most 4 bytes back).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t c;
    utf8proc_ssize_t n = decodeAt(text, start, c);
    if (static_cast<size_t>(n) != end - start || !isUnicodeSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = decodeAt(text, pos, c);
    if (c < 0) {
      out.push_back(text[pos]);  // keep undecodable bytes as they are
    } else {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(c), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    pos += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace ableton
