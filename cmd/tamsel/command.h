// What every command of tamsel takes and where it writes: the arguments after its command word
// (and, for the ideas subcommands, after the subcommand word) and the console; it returns an
// error or success.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tamsel {

// Where a command writes: normal output, and errors, usage lines and help of subcommands.
struct Console {
  std::ostream& out;
  std::ostream& err;
};

using Args = std::vector<std::string>;
using CommandFunc = base::Error (*)(const Args& args, Console& console);

}  // namespace tamsel
