// The process's working folder moved to a test's folder for as long as the object lives, and put
// back when it goes: commands that take "." and a helper that would resolve a relative path both
// work in it, and no test leaves the next one in a folder it removed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>

namespace testing_support {

class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    if (ec) {
      // Every later test would run in the wrong folder: stop here instead.
      std::fprintf(stderr, "could not return to %s: %s\n", previous_.c_str(), ec.message().c_str());
      std::abort();
    }
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace testing_support
