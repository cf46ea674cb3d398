// One run of the helper: opens the log, listens and writes the token, serves the request chain
// (log, gate, lifecycle, fault recovery, work tracking, router), and ends through the drain on
// idle, on /helper/shutdown or on SIGTERM/SIGINT.
//
// The drain runs once per run, whichever end comes first: stop accepting, close idle
// connections, let running requests finish (within the drain limit), wait for in-place
// restores, then log "Pelmo helper drained; exiting". run() then returns success.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tamsel/helper/http/gate.h"
#include "cmd/tamsel/helper/http/helper_log.h"
#include "cmd/tamsel/helper/http/http_server.h"
#include "cmd/tamsel/helper/http/lifecycle.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "internal/base/error.h"

namespace tamsel {

using std::chrono::milliseconds;

// Every duration of a run, and the log's size limit; tests shorten them.
struct HelperTimings {
  milliseconds idleCheckInterval{15000};
  milliseconds idleThreshold{180000};
  milliseconds shutdownExitDelay{150};
  milliseconds drainTimeout{30000};
  milliseconds readHeaderTimeout{10000};
  milliseconds keepAliveIdleTimeout{120000};
  milliseconds bodyStallTimeout{10000};  // longest pause inside a request body
  milliseconds sendTimeout{10000};       // longest a reply may take to go out
  int64_t logMaxBytes = kHelperLogMaxBytes;
};

// The defaults, with any value TAMSEL_HELPER_TIMINGS overrides, e.g.
// "idleCheck=20ms,idleAfter=300ms,shutdownDelay=10ms,drain=2s,readHeader=200ms,keepAlive=1s,bodyStall=1s,send=1s,
// logBytes=4096".
// Tests of the real program use it; unknown or malformed entries are ignored.
HelperTimings helperTimingsFromEnvironment();

struct HelperRunOptions {
  std::string address = "127.0.0.1:47831";
  std::string tokenPath;  // empty: helperTokenPath() of the address listened on
  HelperTimings timings;
  bool handleSignals = true;   // SIGTERM and SIGINT end the run
  bool logOwnsStderr = true;   // standard error is pointed at the log file
  // Ends the process at once when the drain limit cut off running requests (their threads still
  // use the run); without it run() returns only after they end.
  bool exitProcessAfterCutOff = true;
  // Told the listener's actual address once serving starts (tests learn the port).
  std::function<void(const std::string& address)> onListening;
};

class HelperRun : public EndableHelperRun {
 public:
  explicit HelperRun(HelperRunOptions options);
  ~HelperRun();
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // The whole run; returns when it has ended. Errors: the listener's or the token file's.
  base::Error run();

  // Ends the run: drains once (also for concurrent callers) and returns when drained.
  void exit();
  // Ends the run from a background task after the shutdown delay (the reply goes out first).
  void exitAfterShutdownDelay() override;

  HelperLog& log() { return *log_; }
  helperLifecycle& lifecycle() { return lifecycle_; }

 private:
  void drain();
  // Opens the run's log file; without one the run logs nowhere and says so on standard error.
  void openLog();
  void startBackground(std::function<void()> task);
  // The run's background tasks besides the signal task: the idle watcher, the account display's
  // seed, the token file's upkeep, and the sweeps of what killed runs left (`started`: files
  // older than this run belong to none of its downloads).
  void startHousekeeping(const std::string& tokenPath, const std::string& token,
                         std::filesystem::file_time_type started);
  // The task that ends the run on SIGTERM or SIGINT.
  void startSignalTask();
  // Fires stop_ and wakes the tasks that sleep on stopWake_.
  void fireStop();

  HelperRunOptions options_;
  std::unique_ptr<HelperLog> log_;
  helperLifecycle lifecycle_;
  OneShot stop_;      // the run context: ends the idle watcher and the signal task
  int stopWake_[2] = {-1, -1};  // readable once stop_ fired (the signal task polls it)
  OneShot drained_;
  std::once_flag drainOnce_;
  bool cutOff_ = false;
  std::mutex backgroundMu_;
  std::vector<std::thread> background_;
  std::unique_ptr<HelperServer> server_;  // last: destroyed first, while the rest still exists
};

// Queues SIGTERM and SIGINT for the run's signal task (a queue of one: later signals are not
// taken). Returns the descriptor the task polls; the first byte read is the signal's number.
int installHelperSignalQueue();
// Runs on a signal task's thread each time it begins a wait. For tests only.
void setHelperSignalTaskHookForTests(std::function<void()> hook);
// "terminated" for SIGTERM, "interrupt" for SIGINT.
std::string helperSignalName(int signal);

}  // namespace tamsel
