// A case that needs a tool scripts/install-deps.sh installs (s3rver, the Secret Service tools,
// Xvfb, Chromium, node) skips where the tool is missing, as on a developer's machine set up in
// part; where CI is set it fails instead: CI's setup installs every such tool, so a missing one
// there means the case would check nothing while the run stayed green.
//   if (program.empty()) TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed");
// Test bodies and SetUp only (it returns from the function, as GTEST_SKIP does).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {

inline bool ciInstallsEveryTool() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace testing_support

// `message` may chain: TAMSEL_SKIP_WITHOUT_TOOL(tool << " is not installed").
#define TAMSEL_SKIP_WITHOUT_TOOL(message)                                                     \
  do {                                                                                       \
    if (::testing_support::ciInstallsEveryTool()) {                                          \
      GTEST_FAIL() << "CI installs this tool (scripts/install-deps.sh), yet: " << message;   \
    } else {                                                                                 \
      GTEST_SKIP() << message;                                                               \
    }                                                                                        \
  } while (false)
