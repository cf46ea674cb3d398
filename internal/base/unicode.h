// Unicode text helpers shared by every subsystem. Names of tracks, files and JSON keys come
// from outside and may hold any bytes, so every function here accepts invalid UTF-8: invalid
// bytes are never dropped and never make a function fail; they simply match nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The replacement character, returned for a byte that does not start valid UTF-8.
inline constexpr char32_t kRuneError = 0xFFFD;

// One decoded character and the number of bytes it took. An invalid or truncated sequence
// decodes as {kRuneError, 1} (an empty text as {kRuneError, 0}), so a loop always advances.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune decodeRune(std::string_view text);
// Appends the UTF-8 encoding of a character (surrogates and values past U+10FFFF as U+FFFD).
void appendRune(std::string& out, char32_t rune);

// True when the whole text is well-formed UTF-8 (shortest forms, no surrogates).
bool validUTF8(std::string_view text);

// Canonical composition (NFC), so names typed on different systems compare equal. Runs of
// invalid bytes are kept as they are; the valid runs between them are normalised.
std::string nfc(std::string_view text);

// The longest beginning of the text that has at most maxBytes bytes and does not cut a UTF-8
// sequence in two.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// The text without leading and trailing Unicode white space (White_Space property).
std::string_view trimSpace(std::string_view text);
bool isSpace(char32_t rune);

// Every character replaced by its lower-case form (one character for one, as the simple case
// mappings define it); invalid bytes are kept.
std::string toLower(std::string_view text);

// Simple case folding: a key under which texts that differ only in letter case are equal.
std::string foldCase(std::string_view text);
char32_t foldRune(char32_t rune);
// True when the texts are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space; false for other
// white space, controls, format characters, surrogates, private use and unassigned ones.
bool isPrintable(char32_t rune);

}  // namespace base
