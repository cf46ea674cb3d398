// Which native devices of a session are worth naming: not the project, not a track or a sample
// that the DAW lists among its devices.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "internal/daw/session.h"

namespace store {

// Lower-cased names that are not plug-ins: every track's name, every asset's base name with and
// without its extension.
std::set<std::string> nativePluginNameExclusions(const daw::Session* session);
// The trimmed name, or "" when it names nothing worth showing.
std::string nativePluginDisplayNameForSession(std::string_view name, const std::set<std::string>& exclusions);

}  // namespace store
