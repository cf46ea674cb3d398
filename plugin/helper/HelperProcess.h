// Starting child processes from inside the host and collecting them when they exit, so no
// zombie is left in the host process. The plug-in keeps no handle to the helper it starts and
// never waits for it; the helper is not even the host's child (see corvalenLaunchHelper).
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

class CorvalenChildReaper {
 public:
  struct Child {
    pid_t pid = 0;
    bool reaped = false;
    int status = 0;
    int processFd = -1;  // Linux: readable once the child exited; closed when collected
  };

  // Created on first use, never destroyed; arms the host-shutdown hooks on every call.
  static CorvalenChildReaper& shared();

  // Collects every finished child without waiting. The caller holds `mutex`.
  void collectLocked();

  std::mutex mutex;
  std::vector<std::shared_ptr<Child>> children;  // in spawn order
  // Rounds of the reaper thread: one per exit, new child or stop, not per time (for tests).
  std::atomic<int> workerRounds{0};

 private:
  class Worker;
  friend std::unique_ptr<class CorvalenChildProcess> corvalenSpawnProcess(const juce::StringArray&);
  CorvalenChildReaper() = default;
  void stop();

  std::unique_ptr<Worker> worker;
};

// The handle of one spawned child. Dropping it neither signals nor waits for the child.
class CorvalenChildProcess {
 public:
  explicit CorvalenChildProcess(std::shared_ptr<CorvalenChildReaper::Child> child)
      : child(std::move(child)) {}
  pid_t pid() const { return child->pid; }
  std::shared_ptr<CorvalenChildReaper::Child> child;
};

// Starts arguments[0] with the whole array as its argument vector, the process's environment
// and working directory, standard input, output and error on /dev/null and no other inherited
// descriptor. Null when it did not start, the array is empty or the host is terminating.
std::unique_ptr<CorvalenChildProcess> corvalenSpawnProcess(const juce::StringArray& arguments);

// The outcome of a spawn that nobody else reaps.
struct CorvalenSpawnOutcome {
  int processId = -1;    // 1 or more when it started
  bool prepared = true;  // false: the spawn could not even be set up
  int errorNumber = 0;   // the spawn's error code when it failed after set-up
};

// The same start, but the child is left to the caller to reap (the reaper never collects it, so
// its exit status stays for the caller's waitpid).
CorvalenSpawnOutcome corvalenSpawnUnreaped(const juce::StringArray& arguments);

// A path that exists and is not a directory (no test of execute permission).
bool corvalenIsRegularFile(const juce::File& file);

// The helper's listen address in the launch contract.
inline constexpr const char* corvalenHelperListenAddress = "127.0.0.1:47831";

// Starts the helper file as [path, "helper", "--addr", address]; false when the file is missing
// or the helper did not start. The helper is started in the background by a shell that exits at
// once (and is collected here), so it is never a child of the host: nothing in the host has to
// collect it, whenever it exits, whatever became of the window, the instance or the module.
bool corvalenLaunchHelper(const juce::File& helper,
                          const juce::String& address = corvalenHelperListenAddress);

// The process ids of the helpers corvalenLaunchHelper started that still run, in launch order.
std::vector<int> corvalenLaunchedHelperIds();

struct CorvalenHelperStop {
  int asked = 0;          // helpers of ours that still ran and were asked to quit
  bool allEnded = true;   // none of them runs any more
};

// Stops the helpers corvalenLaunchHelper started that still run: SIGTERM, SIGKILL after
// `graceMs`, and waits until they have exited (at most 500 ms more, less when the current pool
// job is asked to stop). Nothing else is ever signalled.
CorvalenHelperStop corvalenStopLaunchedHelpers(int graceMs = 1500);
