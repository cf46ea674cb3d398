#include "internal/testing/blocked_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (std::chrono::steady_clock::now() < end) {
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

namespace {

// Whether the system call with these first arguments sleeps without a deadline.
bool waitsWithoutDeadline(long number, const unsigned long long args[4]) {
  if (number == SYS_futex) return args[3] == 0;  // futex(uaddr, op, value, timeout)
#ifdef SYS_poll
  if (number == SYS_poll) return static_cast<int>(args[2] & 0xffffffffu) < 0;  // poll(fds, n, timeout)
#endif
  if (number == SYS_ppoll) return args[2] == 0;  // ppoll(fds, n, timeout, mask)
  return false;
}

// Waits until the thread sleeps in a system call that `counts`, at most `timeout`.
template <typename Counts>
bool waitUntilInCall(pid_t tid, std::chrono::milliseconds timeout, Counts counts) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (std::chrono::steady_clock::now() < end) {
    // "number arg1 arg2 ... (in hex)" while in a system call, else "running".
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line);
    long number = -1;
    unsigned long long args[4] = {};
    if (fields >> number >> std::hex >> args[0] >> args[1] >> args[2] >> args[3] && counts(number, args)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

bool waitUntilIdle(pid_t tid, std::chrono::milliseconds timeout) {
  return waitUntilInCall(tid, timeout, waitsWithoutDeadline);
}

bool waitUntilWaitingForCondition(pid_t tid, std::chrono::milliseconds timeout) {
  return waitUntilInCall(tid, timeout, [](long number, const unsigned long long args[4]) {
    return number == SYS_futex && waitsWithoutDeadline(number, args);
  });
}

pid_t threadNamed(const std::string& name) {
  const std::string wanted = name.substr(0, 15);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == wanted) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

}  // namespace testing_support
