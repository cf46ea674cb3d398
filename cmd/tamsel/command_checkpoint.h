// tamsel checkpoint (and its other word, save): saves the project as a checkpoint.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runCheckpoint(const Args& args, Console& console);

}  // namespace tamsel
