#include "plugin/runtime/ThreadPoolStop.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "plugin/runtime/HostShutdown.h"

namespace {

std::atomic<bool> modulePinned{false};

// Abandoned pools stay reachable here for the rest of the process: their threads still use them.
std::mutex abandonedMutex;
std::vector<juce::ThreadPool*>& abandonedPools() {
  static auto* instance = new std::vector<juce::ThreadPool*>();
  return *instance;
}

}  // namespace

double corvalenMillisecondCounter() { return juce::Time::getMillisecondCounterHiRes(); }

void corvalenInterruptThreadPool(juce::ThreadPool& pool) { pool.removeAllJobs(true, 0); }

CorvalenPoolEnd corvalenEndThreadPool(std::unique_ptr<juce::ThreadPool> pool, double deadlineMs,
                                      const CorvalenMillisecondClock& clock) {
  if (pool == nullptr) return CorvalenPoolEnd::joined;
  // Each round waits at most 20 ms of real time, so an injected clock is consulted often and a
  // job that ends early ends the wait early.
  for (;;) {
    const double left = deadlineMs - clock();
    const int roundMs = left <= 0 ? 0 : static_cast<int>(std::min(left, 20.0));
    if (pool->removeAllJobs(true, roundMs)) {
      pool.reset();  // idle threads: they are woken and joined
      return CorvalenPoolEnd::joined;
    }
    if (left <= 0) break;
  }
  if (!corvalenHostIsTerminating()) corvalenKeepModuleLoaded();
  std::lock_guard<std::mutex> lock(abandonedMutex);
  abandonedPools().push_back(pool.release());
  return CorvalenPoolEnd::abandoned;
}

void corvalenKeepModuleLoaded() {
  if (modulePinned.exchange(true)) return;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&corvalenKeepModuleLoaded), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  // A second reference that is never closed, marked never to be deleted: the host's dlclose then
  // leaves the code mapped.
  (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool corvalenModuleIsKeptLoaded() { return modulePinned.load(); }
