// CPU time used by the test host and every process below it over a span, for the `idle` check.
//
// A process tree changes while it is measured: the web view's child starts WebKit's processes,
// the module starts its helper, processes end and orphans re-parent. The host is made its
// descendants' subreaper (an orphan re-parents to it, not to init), a thread walks /proc every
// kSampleMs for the processes below the host and keeps every process it once saw there (by pid and
// start time), and the CPU time of a process that ended before it was seen, or after its last
// sample, is taken from its reaper's children's times (cutime and cstime) when the reaper is one of
// them. The sampling thread's own CPU time is not counted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelmo::testhost {

class ProcessTreeCpu {
 public:
  static constexpr int kSampleMs = 200;

  struct Process {
    int pid = 0;
    std::string name;
    double seconds = 0;  // its own CPU time in the span
    bool ended = false;  // gone (reaped) before the span ended
  };
  struct Thread {
    int tid = 0;
    std::string name;
    double seconds = 0;  // its CPU time in the span
  };
  struct Span {
    double seconds = 0;  // every process's, with the ended ones' last share from their reapers
    std::vector<Process> processes;
    std::vector<Thread> hostThreads;  // the host's own threads but the sampler, by CPU time
  };

  // Makes this process its descendants' subreaper and starts sampling below it.
  ProcessTreeCpu();
  ~ProcessTreeCpu();
  ProcessTreeCpu(const ProcessTreeCpu&) = delete;
  ProcessTreeCpu& operator=(const ProcessTreeCpu&) = delete;

  void begin();
  Span end();

 private:
  struct Tracked {
    int pid = 0;
    int parent = 0;
    std::string name;
    long long own = 0, children = 0;            // clock ticks at the last sample
    long long ownAtBegin = 0, childrenAtBegin = 0;
    bool ended = false;
  };
  using Key = std::pair<int, unsigned long long>;  // pid, start time

  struct TrackedThread {
    std::string name;
    long long ticks = 0, ticksAtBegin = 0;
    bool atBegin = false;
  };

  void sample();
  void run();

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool measuring = false;
  std::map<Key, Tracked> tracked;
  std::map<int, TrackedThread> threads;
  std::atomic<int> samplerTid{0};
  double samplerSecondsAtBegin = 0;
  std::atomic<double> samplerSeconds{0};
  std::thread sampler;
};

}  // namespace pelmo::testhost
