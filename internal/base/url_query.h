// URL query components, as the helper's routes and the set reader's plug-in URLs both carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Unescapes a URL query component ("+" is a space, "%XX" a byte); none for a bad "%" escape.
std::optional<std::string> queryUnescape(std::string_view text);

}  // namespace base
