#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/store/init.h"

namespace tamsel {

base::Error runInit(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel init <project-folder>", std::string(kInitHelp));
  if (base::Error err = flags.parse(args, console.err)) return err;
  base::Result<std::string> folder = folderArg(flags, console.err);
  if (!folder.ok()) return folder.error();
  if (base::Error err = store::Init(*folder)) return err;
  console.out << "Initialized checkpoint storage.\n";
  return {};
}

}  // namespace tamsel
