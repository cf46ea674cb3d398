/*
 * Forks a child that does the work and sends back one message through a pipe: its memory growth in
 * decimal, a newline, then the result text. The parent reads until the pipe closes, and only then
 * reaps the child and turns its exit status and the message into an outcome.
 */
#include "internal/testing/bounded_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace testing_support {
namespace {

// The resident memory the child holds now, in bytes (from /proc/self/statm).
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

BoundedOutcome runBounded(const std::function<std::string()>& work, unsigned timeoutSeconds) {
  BoundedOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) {
    outcome.failure = "pipe failed";
    return outcome;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    outcome.failure = "fork failed";
    return outcome;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(timeoutSeconds);
    // Measured before the work because the forked child starts out holding memory taken over from
    // the parent, which must not count as growth.
    const size_t start = residentBytes();
    std::string result = work();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, while the baseline is in bytes.
    const size_t peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
    const size_t growth = peak > start ? peak - start : 0;
    if (result.size() > 4096) result.resize(4096);
    writeAll(fds[1], std::to_string(growth) + "\n" + result);
    ::close(fds[1]);
    ::_exit(0);  // no destructors, no leak check: the parent owns the test
  }
  ::close(fds[1]);
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the message is parsed: a child killed by a signal may have sent nothing. An
  // alarm that runs out ends it with SIGALRM, reported as the time limit.
  if (WIFSIGNALED(status)) {
    outcome.failure = WTERMSIG(status) == SIGALRM ? "time limit" : std::string("signal ") + strsignal(WTERMSIG(status));
    return outcome;
  }
  // The first newline ends the number, so the result may hold newlines of its own.
  const size_t newline = received.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
    outcome.failure = "child failed";
    return outcome;
  }
  outcome.finished = true;
  outcome.peakGrowthBytes = std::stoull(received.substr(0, newline));
  outcome.result = received.substr(newline + 1);
  return outcome;
}

}  // namespace testing_support
