/*
 * Takes the wall clock and the thread's scheduler times at begin and again at end; what the wall
 * clock gained beyond the scheduler times is the wait. Both calls must come from the same thread.
 */
#include "plugin/testhost/MessageHold.h"

#include <chrono>
#include <cstdio>

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's time on a CPU plus its time waiting for one, in ms; -1 when unknown.
double runningOrRunnableMs() {
  std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
  if (stats == nullptr) return -1;
  unsigned long long onCpuNs = 0, waitingForCpuNs = 0;
  const int read = std::fscanf(stats, "%llu %llu", &onCpuNs, &waitingForCpuNs);
  std::fclose(stats);
  return read == 2 ? static_cast<double>(onCpuNs + waitingForCpuNs) / 1e6 : -1;
}

}  // namespace

void CorvalenMessageHoldMeter::begin() {
  runningMs = runningOrRunnableMs();
  startMs = nowMs();
}

CorvalenMessageHold CorvalenMessageHoldMeter::end() const {
  CorvalenMessageHold hold;
  hold.heldMs = nowMs() - startMs;
  const double running = runningOrRunnableMs();
  if (running >= 0 && runningMs >= 0) {
    // Held 30 ms with 12 ms running or runnable gives 18 ms waited. The scheduler readings lie
    // just outside the clock readings, so the difference can fall slightly below 0.
    const double waited = hold.heldMs - (running - runningMs);
    hold.waitedMs = waited > 0 ? waited : 0;
  }
  return hold;
}
