#include "cmd/tamsel/cli.h"

#include <cstdio>

namespace tamsel {

int runMain(int, char**) {
  std::fputs("tamsel: not built yet\n", stderr);
  return 2;
}

}  // namespace tamsel
