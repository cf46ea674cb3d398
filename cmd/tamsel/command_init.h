// tamsel init: starts checkpoint storage in a project folder.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runInit(const Args& args, Console& console);

}  // namespace tamsel
