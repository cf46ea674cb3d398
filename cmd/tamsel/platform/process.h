// Starting the system's tools. A tool is always named by its absolute path, never looked up
// through PATH, so a program planted earlier in the search path cannot receive the secrets and
// arguments the helper passes (tokens, administrator prompts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel::platform {

struct ProcessOutcome {
  // Standard output and standard error together, in the order written.
  std::string output;
  // Empty on exit status 0; else "exit status N", "signal: killed", the start failure, or the
  // context's error when the context ended the run.
  base::Error error;
  int exitStatus = -1;
};

// Runs program with args (without the program name), feeds input on standard input (then closes
// it) and waits for the end. When the context ends first, the program is killed.
ProcessOutcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          std::string_view input = {}, const store::Context& context = {});

// Starts program with args and returns at once; the program's end is collected in the background.
base::Error startProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace tamsel::platform
