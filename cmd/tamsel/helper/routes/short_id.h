// Short checkpoint identifiers for people: what the command line and the helper's replies show.
#pragma once

#include <string>
#include <string_view>

#include "internal/store/records/commit.h"

namespace tamsel {

// The identifier without a leading "sha256:", cut to its first 12 characters.
inline std::string shortID(std::string_view id) { return store::shortCheckpointID(id); }

}  // namespace tamsel
