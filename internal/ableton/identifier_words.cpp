/*
 * Turns identifiers into display words in two passes. The first swaps a few fixed abbreviations
 * for their display spelling, and the second inserts spaces at the boundaries that
 * shouldSplitIdentifier reports, then trims the ends. Names of several elements go through the
 * same passes one by one before being joined.
 */
#include "internal/ableton/identifier_words.h"

#include <array>
#include <utility>

#include "internal/base/unicode.h"

namespace ableton {
namespace {

// No key is a prefix of another, so at most one can match at a position and the row order does not
// matter. A new key that breaks this would make the first matching row win.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kReplacements = {{
    {"Eq8", "EQ Eight"},
    {"Mpe", "MPE"},
    {"Midi", "MIDI"},
    {"Lom", "LOM"},
}};

bool isAsciiUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLowerOrDigit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isSeparator(char32_t c) { return c == '.' || c == '_' || c == '-'; }

// One left-to-right pass: a replaced stretch is not looked at again.
std::string applyReplacements(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    for (const auto& [from, to] : kReplacements) {
      // Near the end substr returns a shorter piece, which cannot equal a longer key, so no bounds
      // check is needed.
      if (text.substr(pos, from.size()) == from) {
        out += to;
        pos += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[pos++];
  }
  return out;
}

}  // namespace

bool shouldSplitIdentifier(char32_t previous, char32_t current) {
  if (isSeparator(previous) || isSeparator(current)) return false;
  return isAsciiUpper(current) && isAsciiLowerOrDigit(previous);
}

std::string splitIdentifier(std::string_view identifier) {
  if (identifier.empty()) return {};
  std::string replaced = applyReplacements(identifier);
  std::string out;
  out.reserve(replaced.size() + 8);
  // Only ASCII characters can split, and bytes of multi-byte UTF-8 sequences are never ASCII,
  // so walking bytes gives the same boundaries as walking characters.
  for (size_t i = 0; i < replaced.size(); ++i) {
    const auto current = static_cast<unsigned char>(replaced[i]);
    if (i > 0 && shouldSplitIdentifier(static_cast<unsigned char>(replaced[i - 1]), current)) out += ' ';
    out += replaced[i];
  }
  return std::string(base::trimSpace(out));
}

std::string parameterDisplayName(const std::vector<std::string>& elementNames) {
  std::string out;
  for (size_t i = 0; i < elementNames.size(); ++i) {
    if (i > 0) out += ' ';
    out += splitIdentifier(elementNames[i]);
  }
  return out;
}

}  // namespace ableton
