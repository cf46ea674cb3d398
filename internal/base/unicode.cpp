#include "internal/base/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

namespace base {

DecodedRune decodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t min = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, min = 0x10000, cp = b0 & 0x07;
  } else {
    return {kRuneError, 1};
  }
  if (text.size() < need + 1) return {kRuneError, 1};
  for (size_t i = 1; i <= need; ++i) {
    if ((s[i] & 0xC0) != 0x80) return {kRuneError, 1};
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, need + 1};
}

void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

// True when the bytes at the front of text are an invalid sequence (a real U+FFFD is valid).
bool invalidAt(std::string_view text, const DecodedRune& d) {
  return d.rune == kRuneError && d.size == 1 && !text.empty() && static_cast<unsigned char>(text[0]) >= 0x80;
}

// Normalises one run of valid UTF-8.
void appendNFC(std::string& out, std::string_view valid) {
  if (valid.empty()) return;
  bool ascii = true;
  for (char c : valid) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {  // ASCII is already in every normal form
    out.append(valid);
    return;
  }
  utf8proc_uint8_t* dst = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                              static_cast<utf8proc_ssize_t>(valid.size()), &dst,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {  // cannot happen for valid input except out of memory: keep the text unchanged
    out.append(valid);
  } else {
    out.append(reinterpret_cast<const char*>(dst), static_cast<size_t>(n));
  }
  std::free(dst);
}

}  // namespace

bool validUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const auto d = decodeRune(text.substr(i));
    if (invalidAt(text.substr(i), d)) return false;
    i += d.size;
  }
  return true;
}

std::string nfc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t runStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto rest = text.substr(i);
    const auto d = decodeRune(rest);
    if (invalidAt(rest, d)) {
      appendNFC(out, text.substr(runStart, i - runStart));
      out.push_back(text[i]);
      runStart = i + 1;
    }
    i += d.size;
  }
  appendNFC(out, text.substr(runStart));
  return out;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // Step back over continuation bytes to the start of the sequence that the cut would split; a
  // sequence has at most three, so a longer run is invalid text, cut where asked.
  size_t end = maxBytes;
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  if (continuation(end)) end = maxBytes;
  return text.substr(0, end);
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const auto d = decodeRune(text);
    if (invalidAt(text, d) || !isSpace(d.rune)) break;
    text.remove_prefix(d.size);
  }
  while (!text.empty()) {
    // Step back to the start of the last character (at most 4 bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto last = text.substr(start);
    const auto d = decodeRune(last);
    if (d.size != last.size() || invalidAt(last, d) || !isSpace(d.rune)) break;
    text.remove_suffix(d.size);
  }
  return text;
}

namespace {

template <class Map>
std::string mapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendRune(out, map(c));
      ++i;
      continue;
    }
    const auto rest = text.substr(i);
    const auto d = decodeRune(rest);
    if (invalidAt(rest, d)) {
      out.push_back(text[i]);
    } else {
      appendRune(out, map(d.rune));
    }
    i += d.size;
  }
  return out;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

}  // namespace

std::string toLower(std::string_view text) { return mapRunes(text, lowerRune); }

char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // The dotted capital I and the dotless small i have no simple folding; their case mappings
  // lead to the plain i and would make them equal to it.
  if (r == 0x130 || r == 0x131) return r;
  // Lower case of the upper case: brings every member of a case orbit (k, K and the kelvin
  // sign; s, S and the long s; the sigmas) to one representative.
  const auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(r));
  return static_cast<char32_t>(utf8proc_tolower(upper));
}

std::string foldCase(std::string_view text) { return mapRunes(text, foldRune); }

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const auto da = decodeRune(a);
    const auto db = decodeRune(b);
    const bool badA = invalidAt(a, da);
    const bool badB = invalidAt(b, db);
    if (badA || badB) {
      // Invalid bytes match only the same byte.
      if (!(badA && badB && a[0] == b[0])) return false;
    } else if (da.rune != db.rune && foldRune(da.rune) != foldRune(db.rune)) {
      return false;
    }
    a.remove_prefix(da.size);
    b.remove_prefix(db.size);
  }
  return a.empty() && b.empty();
}

bool isPrintable(char32_t r) {
  if (r == ' ') return true;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace base
