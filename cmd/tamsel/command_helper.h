// tamsel helper: runs the local HTTP helper the plug-in talks to.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runHelper(const Args& args, Console& console);

}  // namespace tamsel
