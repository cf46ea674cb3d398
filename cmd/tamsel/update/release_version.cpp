/*
 * Turns version texts into numbers plus a list of pre-release identifiers, and orders the results.
 * releaseVersionIsNewer parses both texts and compares only when both are versions: the three core
 * numbers first, then the pre-release lists, identifier by identifier. No function keeps state
 * between calls.
 */
#include "cmd/tamsel/update/release_version.h"

#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// Empty pieces are kept, so "1..2" gives "1", "" and "2", which lets the parser refuse them. The
// pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<int64_t> numericPrereleaseIdentifier(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tested before the multiplication, so the value never overflows: at 922337203685477580 a
    // further 7 still fits, while an 8 is refused.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<releaseVersion> parseReleaseVersion(std::string_view text) {
  text = base::trimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The build part goes before the dash is looked for, so the dash in "1.2.3+a-b" starts no
  // pre-release.
  text = text.substr(0, text.find('+'));
  size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  std::string_view pre = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);

  std::vector<std::string_view> parts = split(core, '.');
  if (parts.size() > 3) return std::nullopt;
  releaseVersion v;
  int64_t* numbers[3] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::optional<int64_t> n = numericPrereleaseIdentifier(parts[i]);
    if (!n) return std::nullopt;
    *numbers[i] = *n;
  }
  if (!pre.empty()) {
    for (std::string_view id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

int comparePrereleaseIdentifier(std::string_view a, std::string_view b) {
  std::optional<int64_t> na = numericPrereleaseIdentifier(a);
  std::optional<int64_t> nb = numericPrereleaseIdentifier(b);
  if (na && nb) return sign(*na, *nb);
  if (na) return -1;
  if (nb) return 1;
  // Two words compare byte by byte; digits too long for 64 bits count as a word here.
  int c = a.compare(b);
  return sign(c, 0);
}

int comparePrereleaseVersions(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return sign(b.size(), a.size());  // a release is above its pre-releases
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = comparePrereleaseIdentifier(a[i], b[i])) return c;
  }
  // When all shared identifiers are equal the longer list is higher, so beta.1.1 is above beta.1.
  return sign(a.size(), b.size());
}

int compareReleaseVersions(const releaseVersion& a, const releaseVersion& b) {
  if (int c = sign(a.major, b.major)) return c;
  if (int c = sign(a.minor, b.minor)) return c;
  if (int c = sign(a.patch, b.patch)) return c;
  return comparePrereleaseVersions(a.prerelease, b.prerelease);
}

bool releaseVersionIsNewer(std::string_view latest, std::string_view installed) {
  std::optional<releaseVersion> l = parseReleaseVersion(latest);
  std::optional<releaseVersion> i = parseReleaseVersion(installed);
  return l && i && compareReleaseVersions(*l, *i) > 0;
}

}  // namespace tamsel
