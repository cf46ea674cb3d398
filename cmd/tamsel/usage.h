// The program's help texts, each ending with its newline.
#pragma once

#include <string_view>

namespace tamsel {

// Written to standard output by "tamsel", "tamsel help", "tamsel -h" and "tamsel --help", followed
// by kUsageNotes.
extern const std::string_view kUsageText;
// Written after kUsageText, after a blank line: what the synopses above cannot show.
extern const std::string_view kUsageNotes;
// Written to standard error by "tamsel ideas -h", followed by kIdeasUsageNotes.
extern const std::string_view kIdeasUsageText;
extern const std::string_view kIdeasUsageNotes;

// Each command's help, written after its usage line and a blank line by "tamsel <command> -h".
extern const std::string_view kInitHelp;
extern const std::string_view kCheckpointHelp;
extern const std::string_view kStatusHelp;
extern const std::string_view kHistoryHelp;
extern const std::string_view kRestoreHelp;
extern const std::string_view kIdeasListHelp;
extern const std::string_view kIdeasCurrentHelp;
extern const std::string_view kIdeasCreateHelp;
extern const std::string_view kIdeasSwitchHelp;
extern const std::string_view kInspectHelp;
extern const std::string_view kHelperHelp;

}  // namespace tamsel
