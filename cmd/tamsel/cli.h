// The program entry of tamsel: reads the command word, runs that command and maps its outcome
// to the exit status (0 success or help, 1 any command error, 2 malformed options).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/tamsel/command.h"
#include "internal/base/error.h"

namespace tamsel {

// Runs the command named by the first argument with the rest; the arguments exclude the program
// name. Option errors and help requests come back as errors of kind kOptionError and kHelpShown
// (options.h), whose text is already written.
base::Error run(const std::vector<std::string>& args, Console& console);

// Everything main does, with the streams given: runs the arguments, writes "error: <text>" for
// a failure, and returns the exit status.
int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// main's body: the process's own arguments and standard streams.
int runMain(int argc, char** argv);

}  // namespace tamsel
