#include "cmd/tamsel/cli.h"

#include <exception>
#include <iostream>

#include "cmd/tamsel/command_table.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/memory_tuning.h"
#include "cmd/tamsel/options.h"
#include "cmd/tamsel/usage.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/quote.h"
#include "internal/base/system_error_words.h"
#include "internal/base/unicode.h"

namespace tamsel {

base::Error run(const std::vector<std::string>& args, Console& console) {
  if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
    console.out << kUsageText << kUsageNotes;
    return {};
  }
  if (args[0] == "--version" || args[0] == "version") {
    // The version the helper reports on /health, for a producer or a bug report.
    console.out << "tamsel " << kHelperVersion << '\n';
    return {};
  }
  // An unset shell variable ("tamsel $CMD") names no command at all.
  if (base::trimSpace(args[0]).empty()) {
    console.err << kUsageText;
    return base::Error::New("the command given is empty; name one of the commands above");
  }
  CommandFunc command = findCommand(args[0]);
  if (command == nullptr) return base::Error::New("unknown command " + base::quote(args[0]));
  return command(Args(args.begin() + 1, args.end()), console);
}

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Console console{out, err};
  base::Error result;
  try {
    result = run(args, console);
  } catch (const std::exception& e) {
    // Our code reports failures as values; this only guards against a library that throws.
    result = base::Error::New(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    result = base::Error::New("unexpected failure");
  }
  if (result.is(kHelpShown)) return 0;
  if (result.is(kOptionError)) return 2;
  out.flush();
  if (!result && !out) result = base::Error::New("write standard output failed");
  if (result) {
    result = base::inProducerWords(result);
    err << "error: " << base::escapeControls(result.message()) << '\n';
    err.flush();
    return 1;
  }
  return 0;
}

int runMain(int argc, char** argv) {
  // The store fetches checkpoint files kept only in the cloud through the helper's fetcher.
  installCloudObjectFetcher();
  // Only for the set read of `inspect`: the helper lives long and gives memory back as it goes,
  // and the status and checkpoint commands keep their smaller peak memory.
  if (argc >= 2 && std::string_view(argv[1]) == "inspect") prepareHeapForOneShotCommand();
  if (argc >= 2 && std::string_view(argv[1]) == "helper") limitHeapArenasForHelper();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return runProgram(args, std::cout, std::cerr);
}

}  // namespace tamsel
