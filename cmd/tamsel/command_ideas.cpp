#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"

namespace tamsel {

base::Error runIdeas(const Args& args, Console& console) {
  if (args.empty()) return runIdeasList({"."}, console);
  const std::string& word = args[0];
  if (word == "-h" || word == "help" || word == "--help") {
    console.err << kIdeasUsageText;
    return {};
  }
  Args rest(args.begin() + 1, args.end());
  if (word == "list") return runIdeasList(rest, console);
  if (word == "current") return runIdeasCurrent(rest, console);
  if (word == "create") return runIdeasCreate(rest, console);
  if (word == "switch") return runIdeasSwitch(rest, console);
  // "tamsel ideas myproject" lists the ideas of myproject.
  return runIdeasList(args, console);
}

base::Error runIdeasList(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas [list] <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  // Ideas live in the version store, not in this build yet.
  return notAvailable("ideas list");
}

base::Error runIdeasCurrent(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas current <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  return notAvailable("ideas current");
}

base::Error runIdeasCreate(const Args& args, Console& console) {
  FlagSet flags(
      "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>");
  std::string from;
  std::string to;
  flags.text({"from"}, &from);
  flags.text({"to"}, &to);
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (flags.positionals().size() < 2) {
    flags.printUsage(console.err);
    return base::Error::New("ideas create needs a project folder and idea name");
  }
  return notAvailable("ideas create");
}

base::Error runIdeasSwitch(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel ideas switch <project-folder> <idea-name-or-id>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (flags.positionals().size() < 2) {
    flags.printUsage(console.err);
    return base::Error::New("ideas switch needs a project folder and idea name");
  }
  return notAvailable("ideas switch");
}

}  // namespace tamsel
