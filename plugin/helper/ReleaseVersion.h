// Release versions of the plug-in ("0.21.0-beta.1", "v1.2", "1.2.3+build.7") and their order, by
// which the update check decides whether the latest release is newer than the installed one.
// Build information after "+" is ignored; pre-release identifiers follow the usual precedence.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct ParsedReleaseVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  juce::StringArray prerelease;  // empty for a release
};

// The pieces between separators, empty ones included: always one more than there are separators.
juce::StringArray splitPreservingEmpty(const juce::String& text, juce::juce_wchar separator);

// Fills `version` only when `text` is valid; an invalid text leaves it untouched.
bool parseReleaseVersion(const juce::String& text, ParsedReleaseVersion& version);

// Negative when `a` is older than `b`, 0 when they are equal, positive when `a` is newer.
int compareReleaseVersions(const ParsedReleaseVersion& a, const ParsedReleaseVersion& b);

// The version of this plug-in, as the update check and the avatar requests' User-Agent give it.
inline constexpr const char* corvalenPluginVersion = "0.21.0-beta.1";
