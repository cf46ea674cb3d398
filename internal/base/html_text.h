// Text placed in the HTML pages the helper writes (the sign-in callback's answer, the page that
// sends the browser to the sign-in).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text as it may stand in an element or an attribute value: & < > " ' written as
// references, a NUL byte as U+FFFD.
std::string escapeHTML(std::string_view text);

}  // namespace base
