// tamsel inspect: what the program reads from one set file.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runInspect(const Args& args, Console& console);

}  // namespace tamsel
