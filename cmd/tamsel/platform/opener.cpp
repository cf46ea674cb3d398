#include "cmd/tamsel/platform/opener.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cmd/tamsel/platform/process.h"
#include "internal/base/html_text.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/store/fs/durable.h"

namespace tamsel::platform {

namespace {

#ifdef __APPLE__
constexpr const char* kOpenTool = "/usr/bin/open";
#else
constexpr const char* kOpenTool = "/usr/bin/xdg-open";
#endif

// A page that sends the browser to url at once (and offers the link, for a browser that does
// not follow the refresh). The address is escaped for an attribute; the page names no referrer.
std::string forwardingPage(const std::string& url) {
  const std::string escaped = base::escapeHTML(url);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"
         "<title>Pelmo sign-in</title></head>\n"
         "<body><p><a href=\"" + escaped + "\">Continue to Pelmo sign-in</a></p></body></html>\n";
}

class ToolOpener final : public Opener {
 public:
  explicit ToolOpener(std::string tool) : tool_(std::move(tool)) {}

  base::Error openURL(const std::string& url) override {
    if (auto err = refuseOption(url)) return err;
    return runTool(url);
  }
  base::Error openPrivateURL(const std::string& url) override {
    // The page is sent on by the browser: only a web address may be in it.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return base::Error::New("cannot open " + url);
    const std::string page = privateURLPagePath();
    if (page.empty()) return base::Error::New(base::kNoSupportFolder);
    if (std::string err = base::makePerUserFolder(base::dirName(page)); !err.empty()) return base::Error::New(err);
    if (base::Error err = store::writeFileAtomically(page, forwardingPage(url), 0600)) return err;
    return runTool(page);
  }
  base::Error openDocument(const std::string& path) override {
    if (auto err = refuseOption(path)) return err;
    return startProgram(tool_, {path});
  }
  base::Error checkDocumentOpener(const std::string& path) override {
    if (auto err = refuseOption(path)) return err;
    if (access(tool_.c_str(), X_OK) == 0) return {};
    return base::Error::FromErrno(errno, "start", tool_);
  }

 private:
  base::Error runTool(const std::string& arg) {
    ProcessOutcome run = runProgram(tool_, {arg});
    if (!run.error) return {};
    return base::Error::Wrap(tool_ + ": " + run.error.message(), run.error);
  }
  // Neither tool takes "--"; an argument that begins with "-" would be read as an option.
  static base::Error refuseOption(const std::string& arg) {
    if (!arg.empty() && arg[0] != '-') return {};
    return base::Error::New("cannot open " + arg);
  }

  std::string tool_;
};

std::atomic<Opener*>& current() {
  static ToolOpener tool{kOpenTool};
  static std::atomic<Opener*> opener{&tool};
  return opener;
}

}  // namespace

Opener& systemOpener() { return *current().load(); }

std::unique_ptr<Opener> makeToolOpener(std::string tool) { return std::make_unique<ToolOpener>(std::move(tool)); }

std::string privateURLPagePath() { return base::pelmoSupportFilePath("sign-in.html"); }

void removePrivateURLPage() {
  const std::string page = privateURLPagePath();
  if (!page.empty()) (void)::unlink(page.c_str());
}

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
