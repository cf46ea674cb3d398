#include "internal/base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace base::json {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and code points above U+10FFFF are invalid too).
size_t validSequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

namespace {

// ASCII bytes written as they are: printable, and none of the characters escaped below. A
// table, since every byte of every key and text of a large model is looked up.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

bool plainByte(unsigned char c) { return kPlainBytes[c]; }

// Appends text in quotes in one step when it needs no escape and is short (keys and most values
// of a model); false, with nothing appended, otherwise.
bool appendPlainQuoted(std::string& out, std::string_view text) {
  constexpr size_t kMaxPlain = 256;
  if (text.size() > kMaxPlain) return false;
  char piece[kMaxPlain + 2];
  bool plain = true;
  piece[0] = '"';
  for (size_t i = 0; i < text.size(); ++i) {
    plain &= plainByte(static_cast<unsigned char>(text[i]));
    piece[i + 1] = text[i];
  }
  if (!plain) return false;
  piece[text.size() + 1] = '"';
  out.append(piece, text.size() + 2);
  return true;
}

// A comma, a line end and the indent of the deepest levels a model reaches, appended as one
// piece (from its second byte when no comma is due).
constexpr std::string_view kCommaNewlineIndent =
    ",\n                                                                                ";

void appendLineBreak(std::string& out, size_t indent, bool comma) {
  if (indent + 2 <= kCommaNewlineIndent.size()) {
    out.append(kCommaNewlineIndent.data() + (comma ? 0 : 1), indent + (comma ? 2 : 1));
    return;
  }
  if (comma) out += ',';
  out += '\n';
  out.append(indent, ' ');
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  if (appendPlainQuoted(out, text)) return;
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Most texts are plain ASCII: copy each run of plain bytes at once.
    size_t run = i;
    while (run < text.size() && plainByte(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t n = validSequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not valid UTF-8
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them so the text stays embeddable.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

namespace {

// Plain notation from the shortest digits: to_chars in fixed mode would print the exact binary
// value of large numbers (123456789012345667584 for 1.2345678901234567e20) instead of the shortest
// digits padded with zeros (123456789012345670000), and readers of the text expect the latter.
std::string plainFromScientific(std::string_view sci) {
  std::string out;
  size_t i = 0;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const size_t intDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, intDigits);
    out += '.';
    out.append(digits, intDigits);
  }
  return out;
}

template <class F>
Result<std::string> formatFloating(F value) {
  if (!std::isfinite(value)) {
    return Error::New("json: unsupported value: " + std::string(std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf")));
  }
  if (value == 0) return std::string(std::signbit(value) ? "-0" : "0");
  // The bounds are compared at the number's own precision: the 32-bit 1e-6 is slightly below the
  // 64-bit one and still plain.
  const F magnitude = std::fabs(value);
  const bool exponent = magnitude < static_cast<F>(1e-6) || magnitude >= static_cast<F>(1e21);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (!exponent) return plainFromScientific(text);
  // to_chars writes e-07 / e+21; the JSON form has no leading zeros in the exponent.
  const size_t e = text.find('e');
  if (e != std::string::npos && e + 2 < text.size()) {
    size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

}  // namespace

Result<std::string> formatNumber(double value) { return formatFloating(value); }
Result<std::string> formatNumber(float value) { return formatFloating(value); }

void Writer::newline() {
  appendLineBreak(out_, counts_.size() * 2, false);
}

void Writer::tapObjects(size_t depth, ObjectTap tap) {
  tap_ = std::move(tap);
  tapDepth_ = depth;
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  if (tapStart_ != std::string::npos) {
    tap_(tapKey_, std::string_view(out_).substr(tapStart_), false);
    tapStart_ = 0;
  }
  sink_(out_);
  out_.clear();
}

void Writer::beforeValue() {
  if (sink_ && out_.size() >= kSinkPiece) flush();
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  const bool comma = counts_.back()++ > 0;
  if (style_ == Style::Indented) {
    appendLineBreak(out_, counts_.size() * 2, comma);
  } else if (comma) {
    out_ += ',';
  }
}

void Writer::beginObject() {
  beforeValue();
  if (tap_ && counts_.size() == tapDepth_) tapStart_ = out_.size();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::endObject() {
  const bool empty = counts_.back() == 0;
  counts_.pop_back();
  if (style_ == Style::Indented && !empty) newline();
  out_ += '}';
  if (tapStart_ != std::string::npos && counts_.size() == tapDepth_) {
    tap_(tapKey_, std::string_view(out_).substr(tapStart_), true);
    tapStart_ = std::string::npos;
  }
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::endArray() { endObject(); out_.back() = ']'; }

void Writer::key(std::string_view name) {
  beforeValue();
  if (tap_ && counts_.size() + 1 == tapDepth_) tapKey_ = name;
  appendQuoted(out_, name);
  out_ += style_ == Style::Indented ? ": " : ":";
  afterKey_ = true;
}

void Writer::stringMember(std::string_view name, std::string_view text) {
  constexpr size_t kMaxPlain = 256;
  const size_t indent = counts_.size() * 2;
  auto plain = [](std::string_view t) {
    bool all = true;
    for (char c : t) all &= plainByte(static_cast<unsigned char>(c));
    return all;
  };
  // Anything out of the ordinary (a tapped key, a deep indent, a text to escape) goes the long way.
  if (afterKey_ || counts_.empty() || (tap_ && counts_.size() + 1 == tapDepth_) ||
      name.size() + text.size() > kMaxPlain || indent + 2 > kCommaNewlineIndent.size() || !plain(name) ||
      !plain(text)) {
    key(name);
    string(text);
    return;
  }
  if (sink_ && out_.size() >= kSinkPiece) flush();
  const bool comma = counts_.back()++ > 0;
  char piece[kCommaNewlineIndent.size() + kMaxPlain + 8];
  size_t n = 0;
  if (style_ == Style::Indented) {
    const size_t breakSize = indent + (comma ? 2 : 1);
    std::memcpy(piece, kCommaNewlineIndent.data() + (comma ? 0 : 1), breakSize);
    n = breakSize;
  } else if (comma) {
    piece[n++] = ',';
  }
  piece[n++] = '"';
  std::memcpy(piece + n, name.data(), name.size());
  n += name.size();
  piece[n++] = '"';
  piece[n++] = ':';
  if (style_ == Style::Indented) piece[n++] = ' ';
  piece[n++] = '"';
  std::memcpy(piece + n, text.data(), text.size());
  n += text.size();
  piece[n++] = '"';
  out_.append(piece, n);
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::integer(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void Writer::unsignedInteger(uint64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void Writer::number(double value) { formattedNumber(formatNumber(value)); }

void Writer::number(float value) { formattedNumber(formatNumber(value)); }

void Writer::formattedNumber(const Result<std::string>& text) {
  beforeValue();
  if (!text.ok()) {
    if (!error_) error_ = text.error();
    out_ += "null";
    return;
  }
  out_ += *text;
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::raw(std::string_view json) {
  beforeValue();
  out_.append(json);
}

}  // namespace base::json
