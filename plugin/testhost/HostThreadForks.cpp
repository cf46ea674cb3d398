/*
 * Starts children from short-lived threads on a schedule and judges each by the byte it writes
 * before its exec and by how it ended. A forker thread runs the rounds, and forkOne adds each
 * child to a shared list under the mutex. finish joins that thread before it walks the list, so it
 * reads it without the lock; the destructor ends the children finish left running.
 */
#include "plugin/testhost/HostThreadForks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace pelmo::testhost {

HostThreadForks::HostThreadForks(std::function<bool()> viewBeingMade) {
  forker = std::thread([this, viewBeingMade] {
    while (!stop.load()) {
      // A worker that starts one program and ends, as a DAW's scanner or a plug-in's does.
      std::thread([this] { forkOne(); }).join();
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      bool wasMade = false;
      while (!stop.load() && std::chrono::steady_clock::now() < next) {
        const bool made = viewBeingMade && viewBeingMade();
        // Forks on the change to "being made" only, so a view that takes 5 ms, many polls long,
        // gets one child in a round. wasMade starts false again each round.
        if (made && !wasMade) std::thread([this] { forkOne(); }).join();
        wasMade = made;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  });
}

HostThreadForks::~HostThreadForks() {
  stop.store(true);
  if (forker.joinable()) forker.join();
  for (const auto& child : children) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    if (child.report >= 0) ::close(child.report);
  }
}

void HostThreadForks::forkOne() {
  int report[2];
  // Close-on-exec drops the child's write end at its exec, so the read in finish meets a byte or
  // end of file instead of waiting out the sleep.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const std::lock_guard<std::mutex> lock(mu);
    problem = "no pipe for a child's report";
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Async-signal-safe calls only until the exec.
    int deathSignal = 0;
    ::prctl(PR_GET_PDEATHSIG, &deathSignal);
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    const char mark = deathSignal == 0 && term.sa_handler == SIG_DFL ? 'y' : 'n';
    (void)!::write(report[1], &mark, 1);
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(report[1]);
  const std::lock_guard<std::mutex> lock(mu);
  if (pid < 0) {
    ::close(report[0]);
    problem = "fork failed";
    return;
  }
  children.push_back({pid, report[0]});
}

HostThreadForks::Outcome HostThreadForks::finish() {
  stop.store(true);
  if (forker.joinable()) forker.join();
  Outcome outcome;
  outcome.problem = problem;
  for (auto& child : children) {
    ++outcome.forked;
    char mark = 0;
    const bool reported = ::read(child.report, &mark, 1) == 1;
    ::close(child.report);
    child.report = -1;
    if (reported && mark != 'y') ++outcome.changed;
    int status = 0;
    bool killed = false;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      // Marks the child as reaped so the erase below drops it: its pid may be reused, and a kill
      // with pid 0 would signal the host's whole process group.
      child.pid = 0;
    }
    if (killed) ++outcome.killed;
    // A child killed before it wrote has nothing to say; any other silence is the check's fault.
    if (!reported && !killed && outcome.problem.empty()) outcome.problem = "a child sent no report";
  }
  std::erase_if(children, [](const Child& child) { return child.pid == 0; });
  return outcome;
}

}  // namespace pelmo::testhost
