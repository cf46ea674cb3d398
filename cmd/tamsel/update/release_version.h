// Release versions of the plug-in (semantic versions with an optional leading "v"), and their
// order, by which the helper decides whether the published release is newer than the installed
// one. A text that is not a version never counts as newer, so a garbled manifest never offers
// an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

struct releaseVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release
};

// Trimmed, one leading "v" removed, build metadata after "+" ignored; the core has 1 to 3
// decimal parts (missing parts are 0).
std::optional<releaseVersion> parseReleaseVersion(std::string_view text);
// -1, 0 or 1.
int compareReleaseVersions(const releaseVersion& a, const releaseVersion& b);
int comparePrereleaseVersions(const std::vector<std::string>& a, const std::vector<std::string>& b);
int comparePrereleaseIdentifier(std::string_view a, std::string_view b);
// The value of an identifier made only of ASCII digits that fits 64 bits.
std::optional<int64_t> numericPrereleaseIdentifier(std::string_view text);
// True when both are versions and latest is above installed.
bool releaseVersionIsNewer(std::string_view latest, std::string_view installed);

}  // namespace tamsel
