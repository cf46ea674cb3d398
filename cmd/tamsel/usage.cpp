/*
 * Holds the help texts as views over string literals, which live as long as the program, so nobody
 * has to free them. Neighbouring literals are joined at compile time; the shared folder sentence
 * is therefore a macro, since a constant could not be joined this way. The include is needed for
 * linking too: the extern declarations in the header give these constants external linkage, which
 * a const at namespace scope lacks by itself.
 */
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

// Said in the help of every command that takes a project folder.
#define TAMSEL_FOLDER_LEFT_OUT "A <project-folder> left out means the current folder.\n"

// The leading newline makes the blank line after kUsageText. The folder rule is written out here
// rather than taken from the macro, because the sentence goes on to checkpoint and save.
const std::string_view kUsageNotes =
    "\n"
    "A <project-folder> left out means the current folder; checkpoint and save start a history in a\n"
    "folder that has none (its .tamsel and pelmo folders), but not in a folder inside another project:\n"
    "save that project, or run init in the folder first to make it a project of its own.\n"
    "Options may come before or after the other arguments; every argument after \"--\" is taken as it is.\n"
    "tamsel <command> --help shows what a command does; tamsel --version shows the version.\n";

// Repeats the ideas synopses of kUsageText without the word "ideas", so a changed subcommand has
// to be changed in both texts.
const std::string_view kIdeasUsageText =
    "usage: tamsel ideas <subcommand> [options]\n"
    "\n"
    "Subcommands:\n"
    "  list <project-folder>                         List local alternate ideas\n"
    "  current <project-folder>                      Show the selected local idea\n"
    "  create [-from id] [-to folder] <project-folder> <name>\n"
    "                                                Create an isolated local alternate idea folder\n"
    "  switch <project-folder> <name-or-id>          Select where new checkpoints go\n";

// The first newline makes the blank line after kIdeasUsageText; the macro brings the closing one.
const std::string_view kIdeasUsageNotes = "\n" TAMSEL_FOLDER_LEFT_OUT;

// init is the way out that kUsageNotes and kCheckpointHelp name for a folder inside another
// project, so the three texts have to agree.
const std::string_view kInitHelp =
    "Initializes checkpoint storage in the project folder (its .tamsel and pelmo folders). A folder\n"
    "inside another project becomes a project of its own, whose history that project leaves out.\n"
    TAMSEL_FOLDER_LEFT_OUT;

// There is no separate text for save, which kUsageText lists as an alias of this command.
const std::string_view kCheckpointHelp =
    "Saves a checkpoint of the whole project folder, and starts its history when it has none.\n"
    "  -m, -message <note>   the checkpoint's note\n"
    "A folder inside another project is not saved on its own: save that project, or run\n"
    "tamsel init in the folder first to make it a project of its own.\n"
    TAMSEL_FOLDER_LEFT_OUT;

// The sentence needs its own newline before the macro, which supplies only the one at the end.
const std::string_view kStatusHelp =
    "Shows what changed in the project folder since its latest checkpoint.\n" TAMSEL_FOLDER_LEFT_OUT;

const std::string_view kHistoryHelp =
    "Lists the checkpoints of the folder's current idea, newest first.\n" TAMSEL_FOLDER_LEFT_OUT;

// The word "latest" in place of an id is told here, as the synopsis shows only <id>.
const std::string_view kRestoreHelp =
    "Restores a checkpoint (its id as history shows it, or latest) into a new folder; the project\n"
    "folder itself is not changed.\n"
    "  --to <destination-folder>   the new folder, missing or empty\n"
    TAMSEL_FOLDER_LEFT_OUT;

// Explains the * mark, which the synopsis does not mention.
const std::string_view kIdeasListHelp =
    "Lists the project's alternate ideas; * marks the folder's current idea.\n" TAMSEL_FOLDER_LEFT_OUT;

const std::string_view kIdeasCurrentHelp =
    "Shows the idea the folder's new checkpoints go to.\n" TAMSEL_FOLDER_LEFT_OUT;

// Gives the defaults of both options; the synopsis shows only that they may be left out.
const std::string_view kIdeasCreateHelp =
    "Creates an alternate idea in a project folder of its own. Quote a name with spaces.\n"
    "  -from <checkpoint-id>      where the idea starts; the current idea's latest checkpoint by default\n"
    "  -to <destination-folder>   the idea's folder; a folder beside the project named for it by default\n"
    TAMSEL_FOLDER_LEFT_OUT;

// Unquoted, a name such as My Idea would reach the program as two arguments, where the synopsis
// has one.
const std::string_view kIdeasSwitchHelp =
    "Selects the idea new checkpoints go to; no project file is changed. Quote a name with spaces.\n"
    TAMSEL_FOLDER_LEFT_OUT;

// Leaves out the folder sentence, because the argument is a set file and not a project folder.
const std::string_view kInspectHelp =
    "Reads an Ableton Live set and prints its model as JSON.\n"
    "  --project-root <folder>   the project folder the set's sample paths are read against\n";

// No folder sentence here either: the command's synopsis takes no project folder.
const std::string_view kHelperHelp =
    "Serves the local API the Pelmo plug-in talks to, until it has been idle for a while.\n"
    "  -addr <host:port>   the address to listen on\n";

#undef TAMSEL_FOLDER_LEFT_OUT

}  // namespace tamsel
