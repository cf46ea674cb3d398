#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"

namespace tamsel::cli_test {

// What one run of the command returned and printed.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command in this process, as `tamsel args...` would.
inline Outcome runCli(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int status = runProgram(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tamsel::cli_test
