#include "cmd/tamsel/usage.h"

namespace tamsel {

// The descriptions start in the 49th column; a synopsis too long for that gets a line of its own.
const std::string_view kUsageText =
    "usage: tamsel <command> [options]\n"
    "\n"
    "Commands:\n"
    "  init <project-folder>                         Initialize checkpoint storage\n"
    "  checkpoint [-m note] <project-folder>         Save a project checkpoint\n"
    "  save [-m note] <project-folder>               Alias for checkpoint\n"
    "  status <project-folder>                       Show changes since latest checkpoint\n"
    "  history <project-folder>                      List checkpoints\n"
    "  restore --to <folder> <project-folder> <id>   Restore a checkpoint to a new folder\n"
    "  ideas [list] <project-folder>                 List local alternate ideas\n"
    "  ideas current <project-folder>                Show the selected local idea\n"
    "  ideas create [-from id] [-to folder] <project-folder> <name>\n"
    "                                                Create an isolated local alternate idea folder\n"
    "  ideas switch <project-folder> <name-or-id>    Select where new checkpoints go\n"
    "  inspect [--project-root folder] <set.als>     Parse an Ableton Set manifest\n"
    "  helper [-addr 127.0.0.1:47831]                Run local helper API\n";

const std::string_view kUsageNotes =
    "\n"
    "A <project-folder> left out means the current folder; checkpoint and save start a history in a\n"
    "folder that has none (its .tamsel and pelmo folders).\n"
    "Options may come before or after the other arguments; every argument after \"--\" is taken as it is.\n";

const std::string_view kIdeasUsageText =
    "usage: tamsel ideas <subcommand> [options]\n"
    "\n"
    "Subcommands:\n"
    "  list <project-folder>                         List local alternate ideas\n"
    "  current <project-folder>                      Show the selected local idea\n"
    "  create [-from id] [-to folder] <project-folder> <name>\n"
    "                                                Create an isolated local alternate idea folder\n"
    "  switch <project-folder> <name-or-id>          Select where new checkpoints go\n";

}  // namespace tamsel
