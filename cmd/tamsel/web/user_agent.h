// The helper's version and the User-Agent of every outbound request it makes.
#pragma once

#include <string>
#include <string_view>

namespace tamsel {

inline constexpr std::string_view kHelperVersion = "0.21.0-beta.1";

// "PelmoHelper/<version>".
inline std::string helperUserAgent() { return "PelmoHelper/" + std::string(kHelperVersion); }

}  // namespace tamsel
