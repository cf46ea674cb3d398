// The ref log of an idea: every checkpoint identifier its ref was set to, one per line, oldest
// first. It is only ever appended to, and is flushed before the ref file moves, so a ref that a
// crash lost can be rebuilt from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace store {

// S/ref-log/<idea id>.
std::string refLogPath(const std::string& projectFolder, std::string_view ideaID);

// Appends one identifier durably. A last line torn by a crash (no final newline) is kept on a
// line of its own.
base::Error appendRefLog(const std::string& projectFolder, std::string_view ideaID, std::string_view id);

// The text to append to the open log file fd: the identifier and a newline, preceded by a
// newline when the file's last byte is not one.
base::Result<std::string> refLogLine(int fd, std::string_view id);

// The valid identifiers of the log, oldest first; a missing log gives an empty list.
base::Result<std::vector<std::string>> loggedHeads(const std::string& projectFolder, std::string_view ideaID);

}  // namespace store
