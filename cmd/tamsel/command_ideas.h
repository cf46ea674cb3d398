// tamsel ideas and its subcommands (list, current, create, switch).
#pragma once

#include "cmd/tamsel/command.h"

namespace tamsel {

// Runs the subcommand its first argument names; the subcommands take the arguments after it.
base::Error runIdeas(const Args& args, Console& console);
base::Error runIdeasList(const Args& args, Console& console);
base::Error runIdeasCurrent(const Args& args, Console& console);
base::Error runIdeasCreate(const Args& args, Console& console);
base::Error runIdeasSwitch(const Args& args, Console& console);

}  // namespace tamsel
