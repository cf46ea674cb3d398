#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/options.h"
#include "internal/store/records/init.h"

namespace tamsel {

base::Error runInit(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel init <project-folder>");
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (base::Error err = store::Init(folderArg(flags.positionals()))) return err;
  console.out << "Initialized checkpoint storage.\n";
  return {};
}

}  // namespace tamsel
