/*
 * Finds the function for a command word by searching a constant table in order; a new command
 * needs a row there and the header declaring its function.
 */
#include "cmd/tamsel/command_table.h"

#include "cmd/tamsel/command_checkpoint.h"
#include "cmd/tamsel/command_helper.h"
#include "cmd/tamsel/command_history.h"
#include "cmd/tamsel/command_ideas.h"
#include "cmd/tamsel/command_init.h"
#include "cmd/tamsel/command_inspect.h"
#include "cmd/tamsel/command_restore.h"
#include "cmd/tamsel/command_status.h"

namespace tamsel {

namespace {

struct Registration {
  std::string_view word;
  CommandFunc func;
};

// One line per command word; the usage text in usage.cpp lists them for the user.
constexpr Registration kCommands[] = {
    {"init", runInit},
    {"checkpoint", runCheckpoint},
    {"save", runCheckpoint},
    {"status", runStatus},
    {"history", runHistory},
    {"ideas", runIdeas},
    {"restore", runRestore},
    {"inspect", runInspect},
    {"helper", runHelper},
};

}  // namespace

// Matches the whole word, case included: "Save" or an empty word gives nullptr, which a caller
// must test before calling the result.
CommandFunc findCommand(std::string_view word) {
  for (const Registration& r : kCommands) {
    if (r.word == word) return r.func;
  }
  return nullptr;
}

}  // namespace tamsel
