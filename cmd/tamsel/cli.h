// The command line of tamsel: parses the arguments, runs one command and returns the exit status.
#pragma once

namespace tamsel {

int runMain(int argc, char** argv);

}  // namespace tamsel
