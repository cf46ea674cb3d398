#include "plugin/helper/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <sys/eventfd.h>
#include <sys/syscall.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#endif

#include "plugin/helper/HelperLifecycle.h"
#include "plugin/runtime/HostShutdown.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#define CORVALEN_ENVIRON (*_NSGetEnviron())
#else
extern char** environ;
#define CORVALEN_ENVIRON environ
#endif

// Collects the children as they exit. On Linux it sleeps on each child's process descriptor and on
// its own wake descriptor (a new child, the stop), so a child that runs for hours wakes nothing;
// a child without a descriptor (a kernel without them) is looked at every 100 ms instead.
class CorvalenChildReaper::Worker final : public juce::Thread {
 public:
  // The system keeps at most 15 characters of a thread's name and drops a longer one whole.
  explicit Worker(CorvalenChildReaper& owner) : juce::Thread("Pelmo reaper"), owner(owner) {
#if defined(__linux__)
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
  }
  ~Worker() override {
    // The thread may sleep in poll, which JUCE's own notify does not end.
    signalThreadShouldExit();
    wake();
    stopThread(-1);
#if defined(__linux__)
    if (wakeFd >= 0) ::close(wakeFd);
#endif
  }

  // A child was added, or the thread is to stop.
  void wake() {
#if defined(__linux__)
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      (void)!::write(wakeFd, &one, sizeof one);
    }
#endif
    notify();
  }

  void run() override {
    while (!threadShouldExit()) {
      owner.workerRounds.fetch_add(1);
#if defined(__linux__)
      std::vector<pollfd> fds;
      int waitMs = -1;
      {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.collectLocked();
        for (const auto& child : owner.children) {
          if (child->processFd >= 0) {
            fds.push_back({child->processFd, POLLIN, 0});
          } else {
            waitMs = 100;
          }
        }
      }
      if (wakeFd >= 0) {
        fds.push_back({wakeFd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), waitMs);
        uint64_t count = 0;
        (void)!::read(wakeFd, &count, sizeof count);
        continue;
      }
#else
      int waitMs = -1;
      {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.collectLocked();
        if (!owner.children.empty()) waitMs = 100;
      }
#endif
      wait(waitMs);
    }
  }

 private:
  CorvalenChildReaper& owner;
#if defined(__linux__)
  int wakeFd = -1;
#endif
};

CorvalenChildReaper& CorvalenChildReaper::shared() {
  static auto* instance = [] {
    auto* reaper = new CorvalenChildReaper();
    corvalenOnHostWillTerminate([reaper] { reaper->stop(); });
    return reaper;
  }();
  armHooks();
  return *instance;
}

void CorvalenChildReaper::collectLocked() {
  for (auto& child : children) {
    if (child->reaped) continue;
    int status = 0;
    const pid_t result = ::waitpid(child->pid, &status, WNOHANG);
    if (result == child->pid) {
      child->status = status;
      child->reaped = true;
    } else if (result < 0 && errno == ECHILD) {
      child->reaped = true;  // gone, or collected elsewhere
    }
    if (child->reaped && child->processFd >= 0) {
      ::close(child->processFd);
      child->processFd = -1;
    }
  }
  std::erase_if(children, [](const auto& child) { return child->reaped; });
}

void CorvalenChildReaper::stop() {
  std::unique_ptr<Worker> stopping;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = std::move(worker);
  }
  if (stopping) {
    stopping->signalThreadShouldExit();
    stopping->wake();
    stopping->stopThread(-1);
  }
}

bool corvalenIsRegularFile(const juce::File& file) {
  const auto path = file.getFullPathName();
  if (path.isEmpty() || ::access(path.toRawUTF8(), F_OK) != 0) return false;
  struct stat info {};
  return ::stat(path.toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode);
}

namespace {

// The host's environment for a child, less the helper's token file setting: the plug-in reads
// the token from the file its helper's address names, so a helper it starts must write it
// there, whatever a DAW started from a shell that set the variable hands down.
std::vector<char*> childEnvironment() {
  static constexpr std::string_view tokenFileSetting = "PELMO_HELPER_TOKEN_FILE=";
  std::vector<char*> entries;
  for (char** entry = CORVALEN_ENVIRON; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).substr(0, tokenFileSetting.size()) == tokenFileSetting) continue;
    entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

namespace {

// Starts arguments[0] as corvalenSpawnUnreaped documents; `input` and `output` (when not -1)
// become the child's standard input and output instead of /dev/null.
CorvalenSpawnOutcome spawnWith(const juce::StringArray& arguments, int input, int output) {
  CorvalenSpawnOutcome outcome;
  if (arguments.isEmpty() || corvalenHostIsTerminating()) {
    outcome.prepared = false;
    return outcome;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    outcome.prepared = false;
    return outcome;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    outcome.prepared = false;
    return outcome;
  }
  const auto standard = [&actions](int target, int source, int flags) {
    return source >= 0 ? posix_spawn_file_actions_adddup2(&actions, source, target) == 0
                       : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0) == 0;
  };
  bool ready = standard(0, input, O_RDONLY) && standard(1, output, O_WRONLY) && standard(2, -1, O_WRONLY);
#if defined(__APPLE__)
  ready = ready && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT) == 0;
#else
  // The host holds sockets, audio devices and project files open; none may leak into a child
  // that outlives the host.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif

  if (ready) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(arguments.size()));
    for (const auto& argument : arguments) texts.emplace_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    auto environment = childEnvironment();
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.data());
    if (result == 0) {
      outcome.processId = static_cast<int>(pid);
    } else {
      outcome.errorNumber = result;
    }
  } else {
    outcome.prepared = false;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return outcome;
}

}  // namespace

CorvalenSpawnOutcome corvalenSpawnUnreaped(const juce::StringArray& arguments) {
  return spawnWith(arguments, -1, -1);
}

std::unique_ptr<CorvalenChildProcess> corvalenSpawnProcess(const juce::StringArray& arguments) {
  const auto outcome = corvalenSpawnUnreaped(arguments);
  if (outcome.processId < 1) return nullptr;
  const auto pid = static_cast<pid_t>(outcome.processId);

  auto& reaper = CorvalenChildReaper::shared();
  std::lock_guard<std::mutex> lock(reaper.mutex);
  auto record = std::make_shared<CorvalenChildReaper::Child>();
  record->pid = pid;
#if defined(__linux__)
  // Not yet collected, so the pid still names this child.
  record->processFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  auto handle = std::make_unique<CorvalenChildProcess>(record);
  reaper.children.push_back(record);
  if (!reaper.worker && !corvalenHostIsTerminating()) {
    reaper.worker = std::make_unique<CorvalenChildReaper::Worker>(reaper);
    reaper.worker->startThread();
  }
  if (reaper.worker) reaper.worker->wake();
  return handle;
}


namespace {

// A helper this process started, watched through a descriptor that becomes readable once it has
// exited (Linux: its process descriptor, which also signals it without naming it by pid; macOS: a
// kqueue on its exit), so no other process that later gets its pid is ever signalled.
struct LaunchedHelper {
  pid_t pid = 0;
  int watch = -1;
  bool ended = false;
};

std::mutex launchedMutex;
std::vector<LaunchedHelper> launched;  // in launch order; ended ones are dropped

int watchProcess(pid_t pid) {
#if defined(__linux__)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#elif defined(__APPLE__)
  const int queue = ::kqueue();
  if (queue < 0) return -1;
  struct kevent change {};
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) {
    ::close(queue);
    return -1;
  }
  return queue;
#else
  (void)pid;
  return -1;
#endif
}

// The caller holds launchedMutex.
bool hasEnded(LaunchedHelper& helper) {
  if (helper.ended) return true;
#if defined(__linux__)
  pollfd entry{helper.watch, POLLIN, 0};
  helper.ended = ::poll(&entry, 1, 0) > 0;
#elif defined(__APPLE__)
  struct kevent event {};
  const struct timespec now {};
  helper.ended = ::kevent(helper.watch, nullptr, 0, &event, 1, &now) > 0;
#endif
  return helper.ended;
}

// The caller holds launchedMutex.
void signalRunning(LaunchedHelper& helper, int number) {
  if (hasEnded(helper)) return;
#if defined(__linux__)
  ::syscall(SYS_pidfd_send_signal, helper.watch, number, nullptr, 0);
#else
  ::kill(helper.pid, number);
#endif
}

// The caller holds launchedMutex.
void dropEnded() {
  std::erase_if(launched, [](LaunchedHelper& helper) {
    if (!hasEnded(helper)) return false;
    ::close(helper.watch);
    return true;
  });
}

bool openPipe(int (&ends)[2]) {
#if defined(__linux__)
  return ::pipe2(ends, O_CLOEXEC) == 0;
#else
  if (::pipe(ends) != 0) return false;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

// Reads the line the starting shell writes (the helper's pid), waiting at most `limitMs`.
pid_t readStartedPid(int from, int limitMs) {
  std::string text;
  const double end = juce::Time::getMillisecondCounterHiRes() + limitMs;
  while (text.find('\n') == std::string::npos) {
    const double left = end - juce::Time::getMillisecondCounterHiRes();
    if (left <= 0) return 0;
    pollfd entry{from, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char buffer[32];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    text.append(buffer, static_cast<size_t>(got));
  }
  const auto pid = std::strtol(text.c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Collects a child that is about to exit, waiting for it.
void collect(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The helper outlives windows, instances and the module itself by minutes, and a host collects no
// child it did not start itself: as our child it would stay a dead process in the host from its
// exit until the host quits. So a shell starts it in the background and exits, and the system
// collects the orphaned helper. The shell waits for end of input before it exits: until then the
// helper stays its child, so the pid it reported names the helper while we take the watch on it.
// A file it cannot run reports no pid, so the launch fails as a spawn of it would.
constexpr const char* startInBackground =
    "[ -x \"$1\" ] || exit 126; \"$@\" </dev/null >/dev/null 2>&1 & echo \"$!\"; read -r _; exit 0";

// How long the starting shell may take to report the helper's pid (a loaded machine).
constexpr int startReportLimitMs = 10000;

}  // namespace

bool corvalenLaunchHelper(const juce::File& helper, const juce::String& address) {
  if (!corvalenIsRegularFile(helper)) return false;
  int report[2];
  int release[2];
  if (!openPipe(report)) return false;
  if (!openPipe(release)) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  const auto shell = spawnWith({"/bin/sh", "-c", startInBackground, "sh", helper.getFullPathName(), "helper", "--addr",
                                address},
                               release[0], report[1]);
  ::close(release[0]);
  ::close(report[1]);
  pid_t started = 0;
  int watch = -1;
  if (shell.processId > 0) {
    started = readStartedPid(report[0], startReportLimitMs);
    if (started > 0) watch = watchProcess(started);
    if (started <= 0) ::kill(shell.processId, SIGKILL);
  }
  ::close(release[1]);  // the shell reads end of input and exits
  ::close(report[0]);
  if (shell.processId > 0) collect(static_cast<pid_t>(shell.processId));
  if (started <= 0) return false;
  std::lock_guard<std::mutex> lock(launchedMutex);
  dropEnded();
  // Without a watch the helper runs all the same, but is never signalled: its pid alone could
  // name another process by the time it is.
  if (watch >= 0) launched.push_back({started, watch, false});
  return true;
}

std::vector<int> corvalenLaunchedHelperIds() {
  std::lock_guard<std::mutex> lock(launchedMutex);
  dropEnded();
  std::vector<int> ids;
  for (const auto& helper : launched) ids.push_back(static_cast<int>(helper.pid));
  return ids;
}

CorvalenHelperStop corvalenStopLaunchedHelpers(int graceMs) {
  CorvalenHelperStop stop;
  const auto signalAll = [](int number) {
    std::lock_guard<std::mutex> lock(launchedMutex);
    dropEnded();
    for (auto& helper : launched) signalRunning(helper, number);
    return static_cast<int>(launched.size());
  };
  const auto running = [] {
    std::lock_guard<std::mutex> lock(launchedMutex);
    dropEnded();
    return !launched.empty();
  };
  stop.asked = signalAll(SIGTERM);
  const double start = juce::Time::getMillisecondCounterHiRes();
  bool killed = false;
  while (running()) {
    const double waited = juce::Time::getMillisecondCounterHiRes() - start;
    if (!killed && waited >= graceMs) {
      signalAll(SIGKILL);
      killed = true;
    }
    if (waited >= graceMs + 500 || corvalenCurrentJobShouldExit()) {
      stop.allEnded = false;
      return stop;
    }
    juce::Thread::sleep(10);
  }
  return stop;
}
