#include "internal/testing/own_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

// Names the case the child was started for; set only in the child's environment.
constexpr const char* kChildCaseVariable = "TAMSEL_TEST_OWN_PROCESS_CASE";

// The child gets the parent's environment but for GoogleTest's own run files, which belong to the
// parent's run (the premature-exit file would be made and removed by the child as its own).
std::vector<std::string> childEnvironment(const std::string& caseName) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    if (name == kChildCaseVariable || name == "TEST_PREMATURE_EXIT_FILE" || name == "GTEST_OUTPUT" ||
        name == "XML_OUTPUT_FILE" || name == "GTEST_SHARD_INDEX" || name == "GTEST_TOTAL_SHARDS") {
      continue;
    }
    out.push_back(text);
  }
  out.push_back(std::string(kChildCaseVariable) + "=" + caseName);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool runsInOwnProcess() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string caseName = std::string(info->test_suite_name()) + "." + info->name();
  if (const char* child = std::getenv(kChildCaseVariable); child != nullptr && caseName == child) return true;

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::vector<std::string> arguments{"/proc/self/exe", "--gtest_filter=" + caseName, "--gtest_color=no"};
  auto environment = childEnvironment(caseName);
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    ADD_FAILURE() << "start the case in a process of its own: " << std::strerror(spawned);
    return false;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that ran its case prints GoogleTest's own verdict; anything else (a crash, a filter
  // that matched nothing) is a failure too.
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("[  PASSED  ] 1 test.") != std::string::npos;
  if (!passed) {
    // Indented, so the runner that reads this program's output never takes the child's summary
    // lines for its own.
    std::string indented = "  | ";
    for (const char c : text) {
      indented += c;
      if (c == '\n') indented += "  | ";
    }
    ADD_FAILURE() << caseName << " failed in its own process (status " << status << "):\n" << indented;
  }
  return false;
}

}  // namespace testing_support
