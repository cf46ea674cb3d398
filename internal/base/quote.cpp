/*
 * Makes texts fit for one line of a message by walking them character by character and escaping
 * what cannot be shown. quote and escapeControls share one loop and differ in whether double
 * quotes and backslashes are escaped. The two shortening functions cut first and escape or append
 * afterwards, so an escape sequence is never split, and the result may be longer than maxBytes.
 */
#include "internal/base/quote.h"

#include "internal/base/unicode.h"

namespace base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, with leading zeros: 0x85 with four
// digits becomes 0085.
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends text with its controls, unprintable characters and invalid bytes escaped; quotes and
// backslashes too when the result stands inside double quotes.
void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  while (!text.empty()) {
    const auto d = decodeRune(text);
    const auto first = static_cast<unsigned char>(text[0]);
    // A genuine U+FFFD in the text decodes to the same rune but takes three bytes, so the size
    // tells it from a bad byte. Only one byte is consumed, and decoding resumes at the next.
    if (d.rune == kRuneError && d.size == 1 && first >= 0x80) {  // not valid UTF-8
      out += "\\x";
      appendHex(out, first, 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    if (!quoted && (r == '"' || r == '\\')) {
      out.push_back(static_cast<char>(r));
      text.remove_prefix(1);
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (isPrintable(r)) {
          out.append(text.substr(0, d.size));
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
    text.remove_prefix(d.size);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  appendEscaped(out, text, true);
  out.push_back('"');
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

std::string quoteExcerpt(std::string_view text, size_t maxBytes) {
  const std::string_view head = utf8Prefix(text, maxBytes);
  // utf8Prefix returns a leading part of the text, so equal sizes mean that nothing was cut.
  if (head.size() == text.size()) return quote(text);
  return quote(head) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string shortenMessage(std::string_view message, size_t maxBytes) {
  const std::string_view head = utf8Prefix(message, maxBytes);
  if (head.size() == message.size()) return std::string(message);
  return std::string(head) + "...";
}

}  // namespace base
