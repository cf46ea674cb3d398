#include "plugin/helper/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#if defined(__linux__)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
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

CorvalenSpawnOutcome corvalenSpawnUnreaped(const juce::StringArray& arguments) {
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
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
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

std::mutex launchedHelperMutex;
std::weak_ptr<CorvalenChildReaper::Child> launchedHelper;  // the last helper this process started

}  // namespace

bool corvalenLaunchHelper(const juce::File& helper, const juce::String& address) {
  if (!corvalenIsRegularFile(helper)) return false;
  auto child = corvalenSpawnProcess({helper.getFullPathName(), "helper", "--addr", address});
  if (child == nullptr) return false;
  std::lock_guard<std::mutex> lock(launchedHelperMutex);
  launchedHelper = child->child;
  return true;
}

bool corvalenStopLaunchedHelper(int graceMs) {
  std::shared_ptr<CorvalenChildReaper::Child> child;
  {
    std::lock_guard<std::mutex> lock(launchedHelperMutex);
    child = launchedHelper.lock();
  }
  if (child == nullptr) return true;
  auto& reaper = CorvalenChildReaper::shared();
  const auto reaped = [&reaper, &child] {
    std::lock_guard<std::mutex> lock(reaper.mutex);
    reaper.collectLocked();
    return child->reaped;
  };
  // Until the reaper collects it the child's pid cannot name any other process, so signalling it
  // is safe; once collected there is nothing left to stop.
  const auto signal = [&reaper, &child](int number) {
    std::lock_guard<std::mutex> lock(reaper.mutex);
    if (!child->reaped) ::kill(child->pid, number);
  };
  if (reaped()) return true;
  signal(SIGTERM);
  const double start = juce::Time::getMillisecondCounterHiRes();
  bool killed = false;
  while (!reaped()) {
    const double waited = juce::Time::getMillisecondCounterHiRes() - start;
    if (!killed && waited >= graceMs) {
      signal(SIGKILL);
      killed = true;
    }
    if (waited >= graceMs + 500 || corvalenCurrentJobShouldExit()) return false;
    juce::Thread::sleep(10);
  }
  return true;
}
