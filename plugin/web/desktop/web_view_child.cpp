// The web view's child program (Linux), shipped in the bundle's Resources folder. The module
// starts it in place of forking the host (plugin/web/WebViewChildFork.h): it loads the module of
// its own bundle and runs the view's GTK child there, with the arguments and the two pipes the
// view gave it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr const char* kModule = "x86_64-linux/Pelmo.so";
#elif defined(__aarch64__)
constexpr const char* kModule = "aarch64-linux/Pelmo.so";
#else
#error "no bundle folder for this architecture"
#endif

extern "C" void endOnTerm(int signal) { ::_exit(128 + signal); }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A program started by a host inherits every descriptor the host left open without close-on-exec:
// its listening sockets, its socketpairs, files of other plug-ins. Only the standard three and the
// view's two pipes (arguments 2 and 3) stay; those two are closed on exec, so WebKit's own
// processes, which this one starts, inherit none of them.
void keepOnlyViewDescriptors(int argc, char** argv) {
  std::vector<unsigned> kept;
  for (int i = 2; i < 4 && i < argc; ++i) {
    const int fd = std::atoi(argv[i]);
    if (fd > 2) kept.push_back(static_cast<unsigned>(fd));
  }
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (const unsigned fd : kept) {
    if (fd > from) ::close_range(from, fd - 1, 0);
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    from = std::max(from, fd + 1);
  }
  ::close_range(from, ~0U, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A host that crashes or is killed never asks its view's child to quit, and the child would
  // spin on the closed pipe for ever: it ends with the host. The host may already have died
  // before the request took effect (the child then belongs to another process): it ends now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (const char* parent = std::getenv("PELMO_WEB_VIEW_PARENT"); parent != nullptr && ::getppid() != std::atoi(parent)) {
    ::_exit(1);
  }

  keepOnlyViewDescriptors(argc, argv);

  // The view waits for its child to exit after SIGTERM; a child ended by the signal never counts.
  struct sigaction action {};
  action.sa_handler = endOnTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);

  // Contents/Resources/pelmo-web-view -> Contents/<arch>-linux/Pelmo.so: only the bundle's own.
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  const std::string module = parentOf(parentOf(self)) + "/" + kModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "pelmo-web-view: %s\n", ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, const char*[]);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "pelmoWebViewChildMain"));
  if (entry == nullptr) {
    std::fprintf(stderr, "pelmo-web-view: %s\n", ::dlerror());
    return 1;
  }
  const int status = entry(argc, const_cast<const char**>(argv));
  // Nothing of the module or of GTK needs tearing down in a child that is done.
  ::_exit(status);
}
