// The command words of tamsel and the command each runs.
#pragma once

#include "cmd/tamsel/command.h"

#include <string_view>

namespace tamsel {

// The command registered under a word, or nullptr. "save" is registered as runCheckpoint.
CommandFunc findCommand(std::string_view word);

}  // namespace tamsel
