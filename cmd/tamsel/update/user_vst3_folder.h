// Where the plug-in bundles of this user live.
#pragma once

#include <string>

namespace tamsel {

// The user's home folder from HOME, trimmed; empty when unknown or blank.
std::string userHomeFolder();

// Linux: ~/.vst3, the per-user VST3 folder hosts scan. Empty without a home folder.
std::string userVST3Folder();

// macOS: the bundle the package installer places, and the user's own copy
// (~/Library/Audio/Plug-Ins/VST3/Pelmo.vst3, empty without a home folder).
std::string defaultReleaseSystemVST3Path();
std::string defaultReleaseUserVST3Path();

}  // namespace tamsel
