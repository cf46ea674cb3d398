/*
 * Turns version text into three numbers plus a list of pre-release identifiers, and orders two
 * such records. Parsing strips the decoration first, then splits the core and the pre-release part
 * on dots with one splitter, which keeps empty pieces so that a stray dot is rejected instead of
 * skipped. The two parts follow different number rules: core numbers must fit int32_t, while
 * identifiers stay text until two versions are compared.
 */
#include "plugin/helper/ReleaseVersion.h"

#include <cstring>
#include <limits>
#include <optional>

namespace {

// A non-empty run of ASCII digits that fits a signed 32-bit integer (leading zeros allowed).
std::optional<int32_t> numericPiece(const juce::String& piece) {
  if (piece.isEmpty()) return std::nullopt;
  int64_t value = 0;
  for (auto character : piece) {
    if (character < '0' || character > '9') return std::nullopt;
    value = value * 10 + (character - '0');
    // Checked after each digit, so the value never exceeds 2147483647 before the next
    // multiplication and the 64-bit sum cannot overflow, however long the piece is.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool allDigits(const juce::String& piece) {
  if (piece.isEmpty()) return false;
  for (auto character : piece) {
    if (character < '0' || character > '9') return false;
  }
  return true;
}

// Pre-release identifiers have no size limit: numeric ones compare as numbers of any length
// (without leading zeros, the longer is larger, then digit by digit), never through an integer.
int compareIdentifiers(const juce::String& a, const juce::String& b) {
  const bool numericA = allDigits(a), numericB = allDigits(b);
  if (numericA && numericB) {
    // Without their zeros "01" and "1" are equal, and "0" becomes empty, shorter than any other
    // number. "10" beats "9" by length, where a text comparison would put it first.
    const auto digitsA = a.trimCharactersAtStart("0"), digitsB = b.trimCharactersAtStart("0");
    if (digitsA.length() != digitsB.length()) return digitsA.length() < digitsB.length() ? -1 : 1;
    const int order = digitsA.compare(digitsB);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  // With a number on one side only, the number is older: 0.21.0-1 comes before 0.21.0-beta.
  if (numericA) return -1;
  if (numericB) return 1;
  // Byte by byte as unsigned bytes; a prefix is older than the longer text.
  const int order = std::strcmp(a.toRawUTF8(), b.toRawUTF8());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

juce::StringArray splitPreservingEmpty(const juce::String& text, juce::juce_wchar separator) {
  juce::StringArray pieces;
  auto start = text.getCharPointer();
  for (auto cursor = start;; ++cursor) {
    // The end of the text closes a piece just as a separator does, so "1." gives "1" and "", and
    // an empty text gives one empty piece.
    if (cursor.isEmpty() || *cursor == separator) {
      pieces.add(juce::String(start, cursor));
      if (cursor.isEmpty()) break;
      start = cursor + 1;
    }
  }
  return pieces;
}

bool parseReleaseVersion(const juce::String& text, ParsedReleaseVersion& version) {
  auto rest = text.trim();
  if (rest.isEmpty()) return false;
  if (rest[0] == 'v') rest = rest.substring(1);
  if (rest.isEmpty()) return false;
  // Must come before the search for a hyphen: in "1.2.3+exp-rc" the hyphen belongs to the build
  // information and starts no pre-release.
  if (rest.containsChar('+')) rest = rest.upToFirstOccurrenceOf("+", false, false);

  juce::String core = rest, prereleaseText;
  // Only the first hyphen divides, so "1.2.3-rc-1.x" keeps "rc-1" as one identifier.
  if (rest.containsChar('-')) {
    core = rest.upToFirstOccurrenceOf("-", false, false);
    prereleaseText = rest.fromFirstOccurrenceOf("-", false, false);
  }

  const auto corePieces = splitPreservingEmpty(core, '.');
  // Also keeps the index into the three pointers below in range. Fewer pieces are fine: the fields
  // left out stay 0, so "1.2" equals "1.2.0".
  if (corePieces.size() > 3) return false;
  ParsedReleaseVersion parsed;
  int32_t* const numbers[] = {&parsed.major, &parsed.minor, &parsed.patch};
  for (int i = 0; i < corePieces.size(); ++i) {
    const auto number = numericPiece(corePieces[i]);
    if (!number) return false;
    *numbers[i] = *number;
  }
  // A hyphen with nothing after it leaves this text empty, so "1.2.3-" is read as the plain
  // release.
  if (prereleaseText.isNotEmpty()) {
    parsed.prerelease = splitPreservingEmpty(prereleaseText, '.');
    for (const auto& identifier : parsed.prerelease) {
      if (identifier.isEmpty()) return false;
    }
  }
  version = parsed;
  return true;
}

int compareReleaseVersions(const ParsedReleaseVersion& a, const ParsedReleaseVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, the version without identifiers is the newer: 0.21.0 comes after
  // 0.21.0-beta.1.
  if (a.prerelease.isEmpty() || b.prerelease.isEmpty()) {
    return a.prerelease.isEmpty() == b.prerelease.isEmpty() ? 0 : (a.prerelease.isEmpty() ? 1 : -1);
  }
  const int shared = std::min(a.prerelease.size(), b.prerelease.size());
  for (int i = 0; i < shared; ++i) {
    if (const int order = compareIdentifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  // All shared identifiers are equal here, so the longer list is newer: beta.1.1 comes after
  // beta.1.
  const int sizeA = a.prerelease.size(), sizeB = b.prerelease.size();
  return sizeA == sizeB ? 0 : (sizeA < sizeB ? -1 : 1);
}
