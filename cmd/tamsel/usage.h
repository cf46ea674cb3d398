// The program's help texts, each ending with its newline.
#pragma once

#include <string_view>

namespace tamsel {

// Written to standard output by "tamsel", "tamsel help", "tamsel -h" and "tamsel --help".
extern const std::string_view kUsageText;
// Written to standard error by "tamsel ideas -h".
extern const std::string_view kIdeasUsageText;

}  // namespace tamsel
