/*
 * Dispatches the ideas subcommands and carries them out. Each subcommand parses its flags,
 * resolves the folder it was given to a project folder, prepares the store there, makes its store
 * call and prints the result; the first step that fails ends the command with that step's error.
 * The order matters, because the store calls work on the resolved folder and not on the argument
 * as typed. Results are printed to the console only after the store call has succeeded.
 */
#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/command_ideas.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/fs/durable.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/idea_workspaces.h"
#include "internal/store/records/current_idea.h"

namespace tamsel {

base::Error runIdeas(const Args& args, Console& console) {
  // Without arguments the listing is of the working directory, handed on as the folder ".".
  if (args.empty()) return runIdeasList({"."}, console);
  const std::string& word = args[0];
  // Asking for help is a success, so the text is printed and no error is returned. The check comes
  // before the dispatch, so these words are never taken for a folder.
  if (word == "-h" || word == "help" || word == "--help") {
    console.err << kIdeasUsageText << kIdeasUsageNotes;
    return {};
  }
  // The subcommand words win over folders with the same name. A project folder called list has to
  // be given as ./list: that matches no word here, and its slash keeps it from counting as a bare
  // word, so it reaches the listing at the end.
  Args rest(args.begin() + 1, args.end());
  if (word == "list") return runIdeasList(rest, console);
  if (word == "current") return runIdeasCurrent(rest, console);
  if (word == "create") return runIdeasCreate(rest, console);
  if (word == "switch") return runIdeasSwitch(rest, console);
  // "tamsel ideas myproject" lists the ideas of myproject. A bare word that names nothing on disk
  // is a mistyped subcommand, and is blamed rather than the argument after it.
  const bool bareWord = !word.empty() && !word.starts_with("-") && word.find('/') == std::string::npos &&
                        word != "." && word != "..";
  // For "swich demo", with nothing called swich in the working directory, the error quotes swich.
  // If a folder swich exists, the same line goes on to the listing with both arguments.
  if (bareWord && !store::lstatPath(word).ok()) {
    console.err << kIdeasUsageText;
    return base::Error::New(base::quote(word) +
                            " is neither an ideas subcommand (list, current, create, switch) nor a folder");
  }
  // The whole of args is passed, not rest, because here the first word is itself the folder or a
  // flag.
  return runIdeasList(args, console);
}

// Reached with the word list already removed, or with the untouched arguments when no subcommand
// was named. It resolves the folder for reading and uses InitIfPresent, where the other three
// subcommands resolve it for opening and call Init.
base::Error runIdeasList(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas [list] <project-folder>", std::string(kIdeasListHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> given = folderArg(flags, console.err);
  if (!given.ok()) return given.error();
  base::Result<std::string> folder = projectFolder(*given, store::ProjectFolderUse::read, console);
  if (!folder.ok()) return folder.error();
  if (base::Error err = store::InitIfPresent(*folder)) return err;
  auto ideas = store::ListIdeas(*folder);
  if (!ideas.ok()) return ideas.error();
  printIdeaList(*ideas, console);
  return {};
}

base::Error runIdeasCurrent(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas current <project-folder>", std::string(kIdeasCurrentHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> given = folderArg(flags, console.err);
  if (!given.ok()) return given.error();
  base::Result<std::string> folder = projectFolder(*given, store::ProjectFolderUse::open, console);
  if (!folder.ok()) return folder.error();
  if (base::Error err = store::Init(*folder)) return err;
  auto idea = store::CurrentIdea(*folder);
  if (!idea.ok()) return idea.error();
  printCurrentIdea(*idea, console);
  return {};
}

base::Error runIdeasCreate(const Args& args, Console& console) {
  FlagSet flags(
      "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>",
      std::string(kIdeasCreateHelp));
  // A NUL never comes from the command line: this value left means the option was not given.
  const std::string notGiven(1, '\0');
  // Starting from the marker keeps three cases apart after parsing: option left out, option given
  // but blank, and option given with a value. An empty string as the start value would merge the
  // first two.
  std::string from = notGiven;
  std::string to = notGiven;
  flags.text({"from"}, &from);
  flags.text({"to"}, &to);
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<FolderAndWord> given =
      folderAndWord(flags,
                    {"ideas create", "idea name", "ideas create needs an idea name",
                     "a project folder and an idea name; quote a name with spaces",
                     "give the new idea a name without \"/\" after the project folder (-to chooses where its "
                     "folder goes)"},
                    console.err);
  if (!given.ok()) return given.error();
  // An unset shell variable ("-to $DEST") would otherwise quietly mean the default.
  if (to != notGiven && base::trimSpace(to).empty()) {
    return base::Error::New("the -to folder given is empty; name the idea's new folder, or leave -to out for a "
                            "folder beside the project");
  }
  if (from != notGiven && base::trimSpace(from).empty()) {
    return base::Error::New("the -from checkpoint given is empty; name one, or leave -from out to start from the "
                            "latest checkpoint");
  }
  // The marker must not travel further: from here on an option that was left out is an empty
  // string, which is what the store call receives for it.
  if (to == notGiven) to.clear();
  if (from == notGiven) from.clear();
  base::Result<std::string> project = projectFolder(given->folder, store::ProjectFolderUse::open, console);
  if (!project.ok()) return project.error();
  const std::string& folder = *project;
  if (base::Error err = store::Init(folder)) return err;
  auto created = store::createIdeaWorkspaceContext(store::Context(), folder, given->word, from, to);
  if (!created.ok()) return created.error();
  // The idea is copied so that the new workspace's root can be set on it before printing; HeadID,
  // used below, comes from the same copy.
  store::Idea shown = created->idea;
  shown.ProjectRoot = created->ProjectRoot;
  // The folder holds the start checkpoint's files: it opens in that checkpoint's DAW.
  auto start = store::LoadCommit(folder, shown.HeadID);
  // The idea exists by now, so a start checkpoint that cannot be loaded does not fail the command:
  // the DAW is passed as empty instead.
  printIdeaCreated(shown, start.ok() ? start->SourceDAW : "", console);
  return {};
}

base::Error runIdeasSwitch(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas switch <project-folder> <idea-name-or-id>", std::string(kIdeasSwitchHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<FolderAndWord> given =
      folderAndWord(flags,
                    {"ideas switch", "idea name or id", "ideas switch needs an idea name or id",
                     "a project folder and an idea name or id; quote a name with spaces",
                     "give an idea's name or id after the project folder (tamsel ideas list shows them)"},
                    console.err);
  if (!given.ok()) return given.error();
  base::Result<std::string> project = projectFolder(given->folder, store::ProjectFolderUse::open, console);
  if (!project.ok()) return project.error();
  const std::string& folder = *project;
  if (base::Error err = store::Init(folder)) return err;
  auto idea = store::SwitchIdea(folder, given->word);
  if (!idea.ok()) return idea.error();
  // A switch that returned no error is not yet a switch of this folder; the Current flag of the
  // returned idea decides. When it is unset the command ends in an error, so a script does not go
  // on as if the folder had moved.
  if (!idea->Current) {
    // The folder is some other idea's own folder and keeps showing it: saying "Switched" here
    // would send the next checkpoint somewhere the user did not expect.
    auto shown = store::CurrentIdea(folder);  // the store is open since the switch
    // If this lookup fails, the general wording takes the name's place and the user still gets the
    // explanation, not the lookup's error.
    const std::string own = shown.ok() ? base::quote(shown->Name) : "its own idea";
    return base::Error::New("this project folder belongs to the idea " + own + " and stays on it; open the folder of " +
                            base::quote(idea->Name) + " (or create one for it) to work on that idea");
  }
  printIdeaSwitched(*idea, console);
  return {};
}

}  // namespace tamsel
