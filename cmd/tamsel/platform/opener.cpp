#include "cmd/tamsel/platform/opener.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cmd/tamsel/platform/process.h"

namespace tamsel::platform {

namespace {

#ifdef __APPLE__
constexpr const char* kOpenTool = "/usr/bin/open";
#else
constexpr const char* kOpenTool = "/usr/bin/xdg-open";
#endif

class ToolOpener final : public Opener {
 public:
  base::Error openURL(const std::string& url) override {
    if (auto err = refuseOption(url)) return err;
    ProcessOutcome run = runProgram(kOpenTool, {url});
    if (!run.error) return {};
    return base::Error::Wrap(std::string(kOpenTool) + ": " + run.error.message(), run.error);
  }
  base::Error openDocument(const std::string& path) override {
    if (auto err = refuseOption(path)) return err;
    return startProgram(kOpenTool, {path});
  }
  base::Error checkDocumentOpener(const std::string& path) override {
    if (auto err = refuseOption(path)) return err;
    if (access(kOpenTool, X_OK) == 0) return {};
    return base::Error::FromErrno(errno, "start", kOpenTool);
  }

 private:
  // Neither tool takes "--"; an argument that begins with "-" would be read as an option.
  static base::Error refuseOption(const std::string& arg) {
    if (!arg.empty() && arg[0] != '-') return {};
    return base::Error::New("cannot open " + arg);
  }
};

std::atomic<Opener*>& current() {
  static ToolOpener tool;
  static std::atomic<Opener*> opener{&tool};
  return opener;
}

}  // namespace

Opener& systemOpener() { return *current().load(); }

const char* showHiddenFolderHint() {
#ifdef __APPLE__
  return "in Finder, press Command-Shift-Period to show it.";
#else
  return "in the file manager, press Ctrl+H to show it.";
#endif
}

ScopedOpener::ScopedOpener(Opener& opener) : previous_(current().exchange(&opener)) {}

ScopedOpener::~ScopedOpener() { current().store(previous_); }

}  // namespace tamsel::platform
