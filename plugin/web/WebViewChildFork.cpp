#include "plugin/web/WebViewChildFork.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "plugin/web/WebViewChildProgram.h"
#include "plugin/web/WebViewChildStart.h"
#include "plugin/web/WebViewReplyRelay.h"
#include "plugin/web/WebViewRuntime.h"

#if defined(__linux__)
// The module is linked with --wrap=fork, --wrap=pipe and --wrap=socketpair (plugin/CMakeLists.txt).
extern "C" pid_t __real_fork();
extern "C" int __real_socketpair(int domain, int type, int protocol, int fds[2]);

namespace juce {
// JUCE's own entry of the view's child (juce_linux_X11_WebBrowserComponent.cpp).
int juce_gtkWebkitMain(int argc, const char* argv[]);
}  // namespace juce
#endif

namespace pelmo {
namespace {

std::atomic<int> viewsBeingMade{0};
std::atomic<bool> endsOnTerm{false};
std::atomic<int> othersForked{0};
// The host's process, which a forked child checks is still its parent.
std::atomic<pid_t> hostProcess{0};

// The view being made: read and written only by the thread that makes it, while it does.
struct ViewLaunch {
  pthread_t maker{};
  std::string program;
  std::string userAgent;
  std::vector<std::array<int, 2>> pipes;
  std::unique_ptr<WebViewReplyRelay> relay;
  // The view's ends of the pipes to and from its child, and pipes it made after the fork.
  std::vector<int> viewEnds;
  size_t pipesBeforeFork = 0;
  // A child started beforehand, handed to the view in place of its pipes and fork.
  WebViewChildStart* started = nullptr;
  // Whether the view's fork has happened: a later fork in the same scope (a program JUCE starts
  // as the view makes its first window, its settings tool) is not the view's.
  bool viewForked = false;
};
ViewLaunch launch;

bool onMaker() { return viewsBeingMade.load() > 0 && ::pthread_equal(launch.maker, ::pthread_self()) != 0; }

// On the maker, before the view's fork: the pipes and the fork are the view's.
bool beforeViewFork() { return onMaker() && !launch.viewForked; }

extern "C" void endChildOnTerm(int signal) { ::_exit(128 + signal); }

// Runs in the host before every fork while the handlers are registered: counts forks of the
// host's other threads while a view is being made (for tests).
extern "C" void countOthersFork() {
  if (viewsBeingMade.load() > 0 && !onMaker()) othersForked.fetch_add(1);
}

// Runs in every child forked from the host while the handler is registered; only the view's own
// child is changed: forked while a view is being made, by the thread making it. A child that
// another thread of the host (the DAW's, another plug-in's) forks meanwhile keeps the defaults: a
// death signal tied to that thread would kill the host's program when the thread ends. The child's
// one thread is the forking thread, under the same thread id. Only async-signal-safe calls.
extern "C" void adjustForkedChild() {
  if (!beforeViewFork()) return;
  struct sigaction action {};
  action.sa_handler = endChildOnTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  endsOnTerm.store(true);
  // A host that dies never asks the child to quit: it ends with the host (and at once when the
  // host died before the request took effect).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != hostProcess.load()) ::_exit(1);
}

// Puts a relay between the child and the view's end of the replies' pipe: the child writes into
// a pipe of the relay under the descriptor number the view gave it, and the relay writes on into
// the view's pipe (WebViewReplyRelay.h). Without it the view is made as before.
void insertReplyRelay() {
  if (!beforeViewFork() || launch.pipes.size() != 2) return;
  const auto fromChild = launch.pipes[0];  // the view reads [0]; the child writes [1]
  int relayPipe[2];
  if (::pipe2(relayPipe, O_CLOEXEC) != 0) return;
  const int toView = ::fcntl(fromChild[1], F_DUPFD_CLOEXEC, 0);
  // The number stays close-on-exec like every pipe of the module's: the spawn hands it to the
  // child program alone.
  if (toView < 0 || ::dup3(relayPipe[1], fromChild[1], O_CLOEXEC) < 0) {
    if (toView >= 0) ::close(toView);
    ::close(relayPipe[0]);
    ::close(relayPipe[1]);
    return;
  }
  ::close(relayPipe[1]);
  launch.relay = std::make_unique<WebViewReplyRelay>(relayPipe[0], toView);
  launch.relay->setViewReader(fromChild[0]);
  // The view keeps the read end of the replies and the write end of its commands.
  launch.viewEnds = {fromChild[0], launch.pipes[1][1]};
}

// The view's fork, done as a spawn of the child program: the view made its two pipes just before
// (commands to the child, replies from it); the child gets one end of each, as the forked child
// would have kept them. Returns 0 when this fork is not the view's or the spawn failed.
pid_t spawnViewChild() {
  if (!beforeViewFork() || launch.program.empty() || launch.pipes.size() != 2) return 0;
  const auto toChild = launch.pipes[1];    // the child reads [0]
  const auto fromChild = launch.pipes[0];  // the child writes [1]
  launch.pipes.clear();
  return spawnWebViewChild(launch.program, launch.userAgent, toChild[0], fromChild[1]);
}

// The view's fork when its child was started beforehand: the view was handed that child's pipes
// (__wrap_pipe) and now takes the child and its relay. Returns 0 when there is none to take.
pid_t handOverStartedChild() {
  if (!beforeViewFork() || launch.started == nullptr) return 0;
  std::array<int, 2> ends{-1, -1};
  const pid_t child = launch.started->handOver(launch.relay, ends);
  if (child <= 0) return 0;
  launch.viewEnds = {ends[0], ends[1]};
  return child;
}

}  // namespace

WebViewChildFork::WebViewChildFork(std::string userAgent, WebViewChildStart* started) {
  // Once per module load; the C library drops the handler when the module is unloaded.
  static const bool registered = ::pthread_atfork(&countOthersFork, nullptr, &adjustForkedChild) == 0;
  (void)registered;
  hostProcess.store(::getpid());
  // Set before the count is raised: other threads read the maker only while it is above 0.
  if (viewsBeingMade.load() == 0) {
    launch.maker = ::pthread_self();
    launch.program = webViewChildProgram();
    launch.userAgent = std::move(userAgent);
    launch.pipes.clear();
    launch.viewEnds.clear();
    launch.pipesBeforeFork = 0;
    launch.started = started;
    launch.viewForked = false;
  }
  viewsBeingMade.fetch_add(1);
}

WebViewChildFork::~WebViewChildFork() {
  if (viewsBeingMade.load() == 1) {
    launch.pipes.clear();
    launch.relay.reset();
    launch.started = nullptr;
  }
  viewsBeingMade.fetch_sub(1);
}

std::unique_ptr<WebViewReplyRelay> WebViewChildFork::takeReplyRelay() {
  if (!onMaker() || launch.relay == nullptr) return nullptr;
  // The library never closes its own descriptors (its reader's wake-up pipe is made after the
  // fork): the relay's owner destroys it after the view, and it closes them then.
  std::vector<int> descriptors = launch.viewEnds;
  for (size_t i = launch.pipesBeforeFork; i < launch.pipes.size(); ++i) {
    descriptors.push_back(launch.pipes[i][0]);
    descriptors.push_back(launch.pipes[i][1]);
  }
  launch.relay->closeAfterView(std::move(descriptors));
  return std::move(launch.relay);
}

bool webViewChildEndsOnTerm() { return endsOnTerm.load(); }

int webViewOthersForked() { return othersForked.load(); }

int webViewsBeingMade() { return viewsBeingMade.load(); }

}  // namespace pelmo

#if defined(__linux__)
extern "C" pid_t __wrap_fork() {
  pid_t child = pelmo::handOverStartedChild();
  if (child <= 0) pelmo::insertReplyRelay();
  if (child <= 0) child = pelmo::spawnViewChild();
  if (child <= 0) child = __real_fork();
  if (child > 0 && pelmo::beforeViewFork()) {
    pelmo::launch.viewForked = true;
    pelmo::launch.pipesBeforeFork = pelmo::launch.pipes.size();
    if (pelmo::launch.relay != nullptr) pelmo::launch.relay->setChild(child);
  }
  // A forked child has none of the host's threads: its copy of the relay is never destroyed.
  if (child == 0 && pelmo::launch.relay != nullptr) (void)pelmo::launch.relay.release();
  return child;
}

// JUCE makes its pipes (the view's to and from its child, its reader's wake-up, a child process's
// output) and its message queue's socketpair without close-on-exec: every program the host
// started afterwards inherited them (a DAW's own helpers, other plug-ins' processes), for as long
// as it ran. None is meant for a program started by exec: the view's child gets its two ends from
// the spawn above, and JUCE's child process dup2s its pipe onto its output.
extern "C" int __wrap_pipe(int fds[2]) {
  // The view's two pipes to a child started beforehand are that child's.
  if (pelmo::beforeViewFork() && pelmo::launch.started != nullptr && pelmo::launch.started->handOutPipe(fds)) return 0;
  const int result = ::pipe2(fds, O_CLOEXEC);
  // The view makes one pipe after its fork (its reader's wake-up); a later one is another's (a
  // program JUCE starts meanwhile), which closes its own.
  const bool views = pelmo::beforeViewFork() ||
                     (pelmo::onMaker() && pelmo::launch.pipes.size() == pelmo::launch.pipesBeforeFork);
  if (result == 0 && views) pelmo::launch.pipes.push_back({fds[0], fds[1]});
  return result;
}

extern "C" int __wrap_socketpair(int domain, int type, int protocol, int fds[2]) {
  return __real_socketpair(domain, type | SOCK_CLOEXEC, protocol, fds);
}

extern "C" __attribute__((visibility("default"))) int pelmoWebViewChildMain(int argc, const char* argv[]) {
  // The view's GTK child loads WebKitGTK and GTK by their unversioned names: the bundle's own
  // libraries under those names go first, as in the host.
  const pelmo::BundledWebViewRuntime runtime;
  return juce::juce_gtkWebkitMain(argc, argv);
}
#else
extern "C" int pelmoWebViewChildMain(int, const char*[]) { return 1; }
#endif
