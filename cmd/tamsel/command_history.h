// tamsel history: the project's checkpoints, newest first.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runHistory(const Args& args, Console& console);

}  // namespace tamsel
