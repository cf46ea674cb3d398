/*
 * Runs other programs through posix_spawn, either to their end or in the background. runProgram()
 * joins the child to two pipes, and a single poll loop feeds the input, collects the output,
 * watches the context and looks for the child's exit, so a child that writes much before it reads
 * does not stall the run. startProgram() gives the child /dev/null and leaves the wait to a
 * detached thread. Both start the child with spawn(), and its pid must not be used once a wait has
 * collected it.
 */
#include "cmd/tamsel/platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tamsel::platform {

namespace {

// Owns both descriptors. An end set to -1 is closed, which makes closing repeatable and also
// steers runProgram(): its loop lasts while the output's read end is open, and it polls the input
// only while that write end is.
class Pipe {
 public:
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  // Close-on-exec keeps these descriptors out of children started by other threads; a stray copy
  // of a write end would hold back the end of file.
  bool open() { return ::pipe2(fds_, O_CLOEXEC) == 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct Spawned {
  pid_t pid = -1;
  base::Error error;
};

// Spawns with the given descriptors as standard input and as standard output and error (-1:
// /dev/null).
Spawned spawn(const std::string& program, const std::vector<std::string>& args, int in, int out) {
  if (program.empty() || program[0] != '/') {
    return {-1, base::Error::New("program " + program + " is not named by an absolute path")};
  }
  // The pointers borrow from program and args, which outlive the posix_spawn call. The list must
  // end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    // The duplicate does not inherit close-on-exec, so descriptor 0 survives the exec while the
    // pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A fresh signal mask and default dispositions: the helper blocks SIGTERM and SIGINT for its
  // signal task, and a tool must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return {-1, base::Error::FromErrno(rc, "fork/exec", program)};
  return {pid, {}};
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProcessOutcome runProgram(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                          const store::Context& context) {
  ProcessOutcome outcome;
  Pipe in;
  Pipe out;
  if (!in.open() || !out.open()) {
    outcome.error = base::Error::FromErrno(errno, "pipe", program);
    return outcome;
  }
  Spawned child = spawn(program, args, in.readEnd(), out.writeEnd());
  // The parent gives up the child's ends at once: while it held the output's write end itself,
  // reading would never reach the end of file.
  in.closeRead();
  out.closeWrite();
  if (child.error) {
    outcome.error = child.error;
    return outcome;
  }
  ::fcntl(in.writeEnd(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) in.closeWrite();

  ::fcntl(out.readEnd(), F_SETFL, O_NONBLOCK);
  bool killed = false;
  bool reaped = false;
  int status = 0;
  char buffer[8192];
  // Reads until the pipe is empty for now (EAGAIN, the read end stays open) or finished (end of
  // file or another error, the read end is closed and the main loop ends). It relies on
  // O_NONBLOCK, without which the last read would wait for more output.
  auto drain = [&] {
    for (;;) {
      ssize_t r = ::read(out.readEnd(), buffer, sizeof buffer);
      if (r > 0) {
        outcome.output.append(buffer, static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 || errno != EAGAIN) out.closeRead();
      return;
    }
  };
  while (out.readEnd() >= 0) {
    // The kill is sent once; the loop then goes on, to take the remaining output and collect the
    // child.
    if (!killed && context.err()) {
      ::kill(child.pid, SIGKILL);
      killed = true;
    }
    pollfd fds[2] = {{out.readEnd(), POLLIN, 0}, {in.writeEnd(), POLLOUT, 0}};
    // The 50 ms limit brings the loop round to the context and waitpid checks even when neither
    // descriptor has news. The output stands first, so a count of 1 leaves out a closed input.
    int n = ::poll(fds, in.writeEnd() >= 0 ? 2 : 1, 50);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && in.writeEnd() >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A pipe may take only part of the input: if 4096 of 10000 bytes go in, the next round
      // continues at offset 4096.
      ssize_t w = ::write(in.writeEnd(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in.closeWrite();  // the tool stopped reading
      if (written == input.size()) in.closeWrite();
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain();
    // A program that started another one (a browser) may leave it holding the output open: the
    // run ends with the program itself, after the output written so far is taken.
    if (out.readEnd() >= 0 && ::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      // The child is now collected, so the blocking wait after the loop must be skipped. That wait
      // serves the case where the output ended before the exit was seen.
      reaped = true;
      drain();
      break;
    }
  }
  in.closeWrite();
  if (!reaped) status = waitFor(child.pid);
  // Tested first, so that a cancelled run reports the context's error and not the signal that
  // ended it. exitStatus stays -1 unless the program exited by itself.
  if (killed) {
    outcome.error = context.err();
  } else if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
    if (outcome.exitStatus != 0) outcome.error = base::Error::New("exit status " + std::to_string(outcome.exitStatus));
  } else if (WIFSIGNALED(status)) {
    outcome.error = base::Error::New(std::string("signal: ") + strsignal(WTERMSIG(status)));
  }
  return outcome;
}

base::Error startProgram(const std::string& program, const std::vector<std::string>& args) {
  Spawned child = spawn(program, args, -1, -1);
  if (child.error) return child.error;
  // Without this wait the ended child would remain a zombie for as long as this process lives. The
  // thread holds only a copy of the pid, so it needs nothing from this call.
  std::thread([pid = child.pid] { waitFor(pid); }).detach();
  return {};
}

}  // namespace tamsel::platform
