#include "plugin/web/WebViewChildProgram.h"

#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern "C" char** environ;

namespace pelmo {
namespace {

std::atomic<int> childrenSpawned{0};

}  // namespace

int webViewChildrenSpawned() { return childrenSpawned.load(); }

pid_t spawnWebViewChild(const std::string& program, const std::string& userAgent, int childReads, int childWrites) {
  std::vector<std::string> arguments = {program, "--juce-gtkwebkitfork-child", std::to_string(childReads),
                                        std::to_string(childWrites)};
  if (!userAgent.empty()) arguments.push_back(userAgent);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child checks that its parent is still this process when it asks to end with it.
  constexpr std::string_view kParentName = "PELMO_WEB_VIEW_PARENT=";
  std::string parent = std::string(kParentName) + std::to_string(::getpid());
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, kParentName.size()) != kParentName) environment.push_back(*entry);
  }
  environment.push_back(parent.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return 0;
  pid_t pid = 0;
  // Every pipe of the module's is close-on-exec (__wrap_pipe): the child's two ends are the only
  // ones kept across the exec (a dup2 onto the same number clears the flag in the child alone).
  const bool ready = ::posix_spawn_file_actions_adddup2(&actions, childReads, childReads) == 0 &&
                     ::posix_spawn_file_actions_adddup2(&actions, childWrites, childWrites) == 0;
  const bool started =
      ready && ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data()) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  if (!started) return 0;
  childrenSpawned.fetch_add(1);
  return pid;
}

std::string webViewChildProgram() {
#if defined(__linux__)
  // The object this code is in: Contents/<arch>-linux/Pelmo.so inside the bundle.
  Dl_info module{};
  static int anchor = 0;
  if (::dladdr(&anchor, &module) == 0 || module.dli_fname == nullptr) return {};
  std::error_code error;
  const auto file = std::filesystem::canonical(module.dli_fname, error);
  if (error) return {};
  const auto program = file.parent_path().parent_path() / "Resources" / "pelmo-web-view";
  if (::access(program.c_str(), X_OK) != 0) return {};
  return program.string();
#else
  return {};
#endif
}

}  // namespace pelmo
