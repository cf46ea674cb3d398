#include "plugin/web/WebViewChildStart.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "plugin/web/WebViewChildProgram.h"
#include "plugin/web/WebViewReplyRelay.h"
#include "plugin/web/WebViewRuntime.h"

namespace pelmo {
namespace {

// Closes one of the start's descriptors once (named apart from the relay's like helper: the two
// files are compiled in one unit).
void closeStartEnd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Children ended without a view, not reaped yet (the thread that starts views only): reaped
// without waiting, whenever a start begins or ends.
std::vector<pid_t>& unreaped() {
  static std::vector<pid_t> children;
  return children;
}

void reapEnded() {
  auto& children = unreaped();
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                 children.end());
}

}  // namespace

std::unique_ptr<WebViewChildStart> WebViewChildStart::start(const std::string& userAgent) {
  return start(userAgent, webViewChildProgram());
}

std::unique_ptr<WebViewChildStart> WebViewChildStart::start(const std::string& userAgent, const std::string& program) {
  reapEnded();
  if (program.empty()) return nullptr;
  std::unique_ptr<WebViewChildStart> started(new WebViewChildStart());
  int fromChild[2] = {-1, -1};  // the child writes [1]; the relay reads [0]
  int toView[2] = {-1, -1};     // the relay writes [1]; the view reads [0]
  int toChild[2] = {-1, -1};    // the view writes [1]; the child reads [0]
  const auto closeAll = [&] {
    for (int* fds : {fromChild, toView, toChild}) {
      closeStartEnd(fds[0]);
      closeStartEnd(fds[1]);
    }
  };
  if (::pipe2(fromChild, O_CLOEXEC) != 0 || ::pipe2(toView, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
    closeAll();
    return nullptr;
  }
  for (int& standIn : started->standIns) standIn = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawnWebViewChild(program, userAgent, toChild[0], fromChild[1]);
  if (started->standIns[0] < 0 || started->standIns[1] < 0 || pid <= 0) {
    closeAll();
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      unreaped().push_back(pid);
    }
    return nullptr;
  }
  // The child's ends live on in the child alone.
  closeStartEnd(toChild[0]);
  closeStartEnd(fromChild[1]);
  started->child = pid;
  started->viewEnds = {toView[0], toChild[1]};
  started->relay = std::make_unique<WebViewReplyRelay>(fromChild[0], toView[1]);
  started->relay->setViewReader(toView[0]);
  started->relay->setChild(pid);
  started->loader = std::thread([raw = started.get()] { raw->loadLibraries(); });
  return started;
}

void WebViewChildStart::loadLibraries() {
  // By the names the view opens them with, once the bundle's libraries under those names are
  // loaded (WebViewRuntime.h). They stay loaded, as the view's own handles keep them: unloading
  // GTK and GLib after their constructors ran is not something they support.
  const BundledWebViewRuntime runtime;
  for (const char* name : {"libwebkit2gtk-4.0.so", "libgtk-3.so"}) (void)::dlopen(name, RTLD_LOCAL | RTLD_NOW);
  librariesLoaded = true;
}

WebViewChildStart::~WebViewChildStart() {
  if (loader.joinable()) loader.join();
  for (int& standIn : standIns) closeStartEnd(standIn);
  if (handedOver) return;
  // Not the view's: the child ends on the closed commands' pipe once it reads it, and on SIGTERM
  // at once (also while it is still starting).
  if (child > 0) ::kill(child, SIGTERM);
  // The relay first: it forgets the view's reader before that descriptor is closed.
  relay.reset();
  for (int i = pipesHandedOut; i < 2; ++i) closeStartEnd(viewEnds[static_cast<size_t>(i)]);
  if (child > 0) unreaped().push_back(child);
  reapEnded();
}

bool WebViewChildStart::ready() const {
  return librariesLoaded.load() && (relay == nullptr || relay->windowSettled());
}

bool WebViewChildStart::handOutPipe(int fds[2]) {
  if (handedOver || pipesHandedOut >= 2) return false;
  const auto i = static_cast<size_t>(pipesHandedOut++);
  const int standIn = std::exchange(standIns[i], -1);
  // The view's first pipe carries the replies (it reads [0]), its second the commands (it writes [1]).
  fds[0] = i == 0 ? viewEnds[0] : standIn;
  fds[1] = i == 0 ? standIn : viewEnds[1];
  return true;
}

pid_t WebViewChildStart::handOver(std::unique_ptr<WebViewReplyRelay>& relayOut, std::array<int, 2>& viewEndsOut) {
  if (handedOver || pipesHandedOut != 2 || child <= 0) return 0;
  handedOver = true;
  relayOut = std::move(relay);
  viewEndsOut = viewEnds;
  return child;
}

}  // namespace pelmo
