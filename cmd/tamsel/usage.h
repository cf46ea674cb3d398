// The program's help texts, each ending with its newline.
#pragma once

#include <string_view>

namespace tamsel {

// Written to standard output by "tamsel", "tamsel help", "tamsel -h" and "tamsel --help", followed
// by kUsageNotes.
extern const std::string_view kUsageText;
// Written after kUsageText, after a blank line: what the synopses above cannot show.
extern const std::string_view kUsageNotes;
// Written to standard error by "tamsel ideas -h".
extern const std::string_view kIdeasUsageText;

}  // namespace tamsel
