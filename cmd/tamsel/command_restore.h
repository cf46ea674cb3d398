// tamsel restore: a checkpoint written out into a new folder.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runRestore(const Args& args, Console& console);

}  // namespace tamsel
