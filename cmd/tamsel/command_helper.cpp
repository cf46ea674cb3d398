/*
 * Reads the one option, -addr, then hands the process to a HelperRun built from that address and
 * the timings taken from the environment. What the run returns is the command's own result.
 */
#include "cmd/tamsel/command_helper.h"
#include "cmd/tamsel/helper/helper_run.h"
#include "cmd/tamsel/helper/test_settings.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "internal/store/objects/manifests.h"

namespace tamsel {

base::Error runHelper(const Args& args, Console& console) {
  FlagSet flags("usage: tamsel helper [-addr 127.0.0.1:47831]", std::string(kHelperHelp));
  // This address stands unless parse meets -addr and writes another through the pointer.
  std::string addr = "127.0.0.1:47831";
  flags.text({"addr"}, &addr);
  if (base::Error err = flags.parse(args, console.err)) return err;
  if (base::Error err = flags.refuseExtraPositionals(0, "no arguments besides -addr", console.err)) return err;
  applyHelperTestSettings();
  // The helper answers the window's status polls: the head's model read once serves them all.
  store::keepHeadModelsDecoded(true);
  HelperRunOptions options;
  options.address = addr;
  options.timings = helperTimingsFromEnvironment();
  HelperRun run(std::move(options));
  return run.run();
}

}  // namespace tamsel
