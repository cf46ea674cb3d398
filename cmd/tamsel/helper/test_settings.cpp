/*
 * Turns environment variables into process-wide replacements for the trusted CA, the release key,
 * the opener and the keychain tool, and can arm a kill point. The replacements are function-local
 * statics, built when their setting is first found present and kept until exit. Without
 * TAMSEL_TEST_SETTINGS the same function has an empty body, so callers need no condition of their
 * own.
 */
#include "cmd/tamsel/helper/test_settings.h"

#if TAMSEL_TEST_SETTINGS

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "cmd/tamsel/testing/fake_keychain_tool.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/update/release_signature.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/unicode.h"
#include "internal/store/restore/fault_points.h"

namespace tamsel {

namespace {

// An unset variable and one holding only spaces both come back empty, which the callers take as
// absent.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(base::trimSpace(value)) : std::string();
}

// Records what the helper would open: a test must never start a browser or a DAW.
class RecordingOpener final : public platform::Opener {
 public:
  explicit RecordingOpener(std::string path) : path_(std::move(path)) {}
  base::Error openURL(const std::string& url) override { return record("url " + url); }
  base::Error openDocument(const std::string& path) override { return record("document " + path); }

 private:
  // The newline is added first so that the whole line goes out in one appending write, with the
  // mutex keeping threads apart. A short write is returned as an error, not continued.
  base::Error record(std::string line) {
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(mu_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return base::Error::FromErrno(errno, "open", path_);
    ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) return base::Error::New("could not record " + line);
    return {};
  }
  std::string path_;
  std::mutex mu_;
};

}  // namespace

void applyHelperTestSettings() {
  if (std::string ca = setting("PELMO_TEST_CA_FILE"); !ca.empty()) {
    static ScopedTrustLoopbackCAForTests trust(ca);
  }
  if (std::string key = setting("PELMO_TEST_RELEASE_PUBLIC_KEY"); !key.empty()) {
    static ScopedReleasePublicKeyForTests releaseKey(key);
  }
  if (std::string log = setting("PELMO_TEST_OPENER_LOG"); !log.empty()) {
    // Declared before the scope that refers to it: statics are destroyed in reverse order, so the
    // scope ends first.
    static RecordingOpener opener(log);
    static platform::ScopedOpener scoped(opener);
  }
#ifdef TAMSEL_FAULT_POINTS
  if (std::string point = setting("PELMO_TEST_KILL_POINT"); !point.empty()) {
    // The name is captured by value because the hook outlives this block. SIGKILL cannot be
    // caught, so no destructor or buffer flush runs, as in a sudden crash; at other points the
    // empty error lets the work go on.
    store::setRestoreFaultHook([point](std::string_view reached) -> base::Error {
      if (reached == point) kill(getpid(), SIGKILL);
      return {};
    });
  }
#endif
  if (setting("PELMO_TEST_KEYCHAIN") == "memory") {
    static FakeKeychainTool keychain;
    static ScopedKeychainTool scoped(keychain);
  }
}

}  // namespace tamsel

#else

namespace tamsel {

void applyHelperTestSettings() {}

}  // namespace tamsel

#endif
