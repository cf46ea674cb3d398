// tamsel status: what changed since the latest checkpoint.
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

base::Error runStatus(const Args& args, Console& console);

}  // namespace tamsel
