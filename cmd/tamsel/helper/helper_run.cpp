#include "cmd/tamsel/helper/helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/sign_in.h"
#include "cmd/tamsel/helper/cloud/pull/open.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/http/token_file.h"
#include "cmd/tamsel/helper/routes/helper_work.h"
#include "cmd/tamsel/helper/routes/routes.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "cmd/tamsel/project/open_document.h"
#include "cmd/tamsel/update/release_package.h"
#include "cmd/tamsel/update/system_installer.h"
#include "internal/base/quote.h"
#include "internal/store/restore/in_place_restores.h"

namespace tamsel {

namespace {

// Lets the helper hold as many descriptors as the system allows a process to, up to 4096: a
// program started from a desktop may get only 256, and connections that send nothing wait in
// the server's lobby with a descriptor each rather than keep the plug-in out.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A duration as people read it in the log: 300ms, 30s, 3m0s, 1h0m0s.
std::string durationText(milliseconds d) {
  long long ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  long long hours = ms / 3600000;
  long long minutes = ms / 60000 % 60;
  long long seconds = ms / 1000 % 60;
  long long fraction = ms % 1000;
  std::string secondsText = std::to_string(seconds);
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld", fraction);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    secondsText += f;
  }
  std::string out;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + secondsText + "s";
}

// "20ms", "2s", "3m", "1h"; nothing for anything else.
std::optional<milliseconds> parseDuration(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 12) return std::nullopt;
  long long n = std::stoll(std::string(text.substr(0, digits)));
  std::string_view unit = text.substr(digits);
  if (unit == "ms") return milliseconds(n);
  if (unit == "s") return milliseconds(n * 1000);
  if (unit == "m") return milliseconds(n * 60000);
  if (unit == "h") return milliseconds(n * 3600000);
  return std::nullopt;
}

int signalQueueRead = -1;
int signalQueueWrite = -1;
std::mutex signalTaskHookMu;
std::function<void()>& signalTaskHook() {
  static std::function<void()> hook;
  return hook;
}

// A pipe whose both ends are non-blocking and close-on-exec; false when none could be made.
bool makeWakePipe(int fds[2]) {
  if (::pipe(fds) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void queueSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe drops the signal; the task takes only the first one anyway.
  [[maybe_unused]] ssize_t n = ::write(signalQueueWrite, &byte, 1);
  errno = saved;
}

}  // namespace

HelperTimings helperTimingsFromEnvironment() {
  HelperTimings timings;
  const char* value = std::getenv("TAMSEL_HELPER_TIMINGS");
  if (value == nullptr) return timings;
  std::string_view rest = value;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, eq);
    std::string_view text = entry.substr(eq + 1);
    if (key == "logBytes") {
      int64_t bytes = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
      if (ec == std::errc() && end == text.data() + text.size() && bytes > 0) timings.logMaxBytes = bytes;
      continue;
    }
    std::optional<milliseconds> d = parseDuration(text);
    if (!d) continue;
    if (key == "idleCheck") timings.idleCheckInterval = *d;
    if (key == "idleAfter") timings.idleThreshold = *d;
    if (key == "shutdownDelay") timings.shutdownExitDelay = *d;
    if (key == "drain") timings.drainTimeout = *d;
    if (key == "readHeader") timings.readHeaderTimeout = *d;
    if (key == "keepAlive") timings.keepAliveIdleTimeout = *d;
    if (key == "bodyStall") timings.bodyStallTimeout = *d;
    if (key == "send") timings.sendTimeout = *d;
  }
  return timings;
}

int installHelperSignalQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (!makeWakePipe(fds)) return;
    signalQueueRead = fds[0];
    signalQueueWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = queueSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  });
  return signalQueueRead;
}

std::string helperSignalName(int signal) {
  if (signal == SIGTERM) return "terminated";
  if (signal == SIGINT) return "interrupt";
  return "signal " + std::to_string(signal);
}

void setHelperSignalTaskHookForTests(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(signalTaskHookMu);
  signalTaskHook() = std::move(hook);
}

HelperRun::HelperRun(HelperRunOptions options) : options_(std::move(options)), log_(std::make_unique<HelperLog>()) {
  makeWakePipe(stopWake_);
}

HelperRun::~HelperRun() {
  fireStop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(backgroundMu_);
    threads.swap(background_);
  }
  for (std::thread& t : threads) t.join();
  for (int fd : stopWake_) {
    if (fd >= 0) ::close(fd);
  }
  resignIfActive();
}

void HelperRun::fireStop() {
  stop_.fire();
  if (stopWake_[1] >= 0) {
    unsigned char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t n = ::write(stopWake_[1], &byte, 1);
  }
}

void HelperRun::startBackground(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(backgroundMu_);
  if (stop_.fired()) return;  // the run is over; nothing is left to end
  background_.emplace_back(std::move(task));
}

base::Error HelperRun::run() {
  const HelperTimings& timings = options_.timings;
  // Download files written before now belong to no download of this run.
  const std::filesystem::file_time_type started = std::filesystem::file_time_type::clock::now();
  openLog();

  auto fail = [&](const base::Error& err) {
    log_->logf("Pelmo helper did not start: " + err.message());
    log_->close();
    return err;
  };
  raiseDescriptorLimit();
  auto listener = HelperListener::listen(options_.address);
  if (!listener.ok()) return fail(listener.error());
  auto auth = newHelperAuth(options_.address, (*listener)->address());
  if (!auth.ok()) return fail(auth.error());
  const std::string tokenPath =
      options_.tokenPath.empty() ? helperTokenPath((*listener)->address()) : options_.tokenPath;
  if (base::Error err = writeHelperToken(tokenPath, auth->token)) return fail(err);
  // A sign-in lives only in the run that started it: the page of one a killed run left goes.
  endAccountLoginPages();
  // A file named after this run's address means nothing once the run has ended.
  const std::string endedToken = options_.tokenPath.empty() && isAddressTokenFile(tokenPath) ? auth->token : "";
  const std::string token = auth->token;

  HelperServerOptions serverOptions{timings.readHeaderTimeout, timings.keepAliveIdleTimeout, timings.bodyStallTimeout,
                                    timings.sendTimeout, admitHelperHeader(*auth), carriesHelperToken(*auth)};
  HelperHandler chain = logHelperRequestsTo(*log_, requireHelperAuth(std::move(*auth), lifecycle_.track(newHelperMux())));
  server_ = std::make_unique<HelperServer>(std::move(*listener), std::move(chain), std::move(serverOptions));
  becomeActive();

  startHousekeeping(tokenPath, token, started);
  if (options_.handleSignals) startSignalTask();

  log_->logf("Pelmo helper " + std::string(helperVersion) + " (API " + std::string(helperAPIVersion) + ") pid " +
             std::to_string(::getpid()) + " listening on http://" + server_->address());
  if (options_.onListening) options_.onListening(server_->address());

  base::Error served = server_->serve();
  base::Error result;
  if (served.is(kServerClosed)) {
    drained_.wait();
    log_->logf("Pelmo helper stopped after draining");
  } else {
    log_->logf("Pelmo helper stopped: " + served.message());
    result = served;
  }
  fireStop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(backgroundMu_);
    threads.swap(background_);
  }
  for (std::thread& t : threads) t.join();
  removeHelperToken(tokenPath, endedToken);
  endAccountLoginPages();
  if (cutOff_ && options_.exitProcessAfterCutOff) {
    // Requests still running use this run; ending the process is how they are cut off.
    log_->close();
    std::_Exit(0);
  }
  clearActive();
  log_->close();
  return result;
}

void HelperRun::openLog() {
  auto path = helperLogPath();
  auto opened = path.ok() ? HelperLog::open(*path, options_.timings.logMaxBytes, kHelperLogBackups,
                                            options_.logOwnsStderr)
                          : base::Result<std::unique_ptr<HelperLog>>(
                                base::Error::WithPrefix("locate helper log: ", path.error()));
  if (opened.ok()) {
    log_ = std::move(*opened);
  } else {
    std::fprintf(stderr, "Pelmo helper log unavailable: %s\n", base::escapeControls(opened.error().message()).c_str());
    std::fflush(stderr);
  }
}

void HelperRun::startHousekeeping(const std::string& tokenPath, const std::string& token,
                                  std::filesystem::file_time_type started) {
  startBackground([this] {
    lifecycle_.watch(stop_, options_.timings.idleCheckInterval, options_.timings.idleThreshold, helperBusyMessage, [this] {
      log_->logf("Pelmo helper idle for " + durationText(options_.timings.idleThreshold) + "; draining");
      exit();
    });
  });
  // The plug-in's first impression of the account follows the keychain from the start.
  startBackground([] { seedAccountDisplay(); });
  // Runs on other addresses that were killed left their token files behind.
  startBackground([tokenPath] { sweepEndedHelperTokens(tokenPath); });
  // Another program may replace the token file while this run serves (a test run pointed at
  // the producer's home did): the windows would read a token this run cannot prove, and stay
  // offline until it ended. The run writes its own again, as often as it checks for idleness.
  startBackground([this, tokenPath, token] {
    std::string logged;  // a failure that lasts is logged once
    while (!stop_.waitFor(options_.timings.idleCheckInterval)) {
      const base::Error err = keepHelperToken(tokenPath, token);
      const std::string problem = err ? err.message() : "";
      if (!problem.empty() && problem != logged) log_->logf("Pelmo helper could not restore its token file: " + problem);
      logged = problem;
    }
  });
  // An update download of a run that was killed leaves its folder behind, and an install killed
  // while it unpacked or swapped leaves a second bundle in the plug-in folder for hosts to find.
  startBackground([] {
    removeStaleReleaseDownloads();
    updateInstaller().removeInterruptedInstalls();
  });
  // So do an open of a cloud project killed before it kept or removed its new folder, and the
  // downloads of a killed pull.
  startBackground([started] {
    removeAbandonedCloudOpens();
    removeKilledPullDownloads(started);
  });
}

void HelperRun::startSignalTask() {
  int queue = installHelperSignalQueue();
  // Sleeps until a signal or the run's end: the helper waits for its next request without
  // waking.
  startBackground([this, queue] {
    while (!stop_.fired()) {
      {
        std::lock_guard<std::mutex> lock(signalTaskHookMu);
        if (signalTaskHook()) signalTaskHook()();
      }
      pollfd fds[2] = {{queue, POLLIN, 0}, {stopWake_[0], POLLIN, 0}};
      // Without a wake pipe the run's end is noticed within 100 ms.
      if (::poll(fds, stopWake_[0] >= 0 ? 2 : 1, stopWake_[0] >= 0 ? -1 : 100) <= 0) continue;
      if (fds[0].revents == 0) continue;
      unsigned char signal = 0;
      if (::read(queue, &signal, 1) != 1) continue;
      log_->logf("Pelmo helper received " + helperSignalName(signal));
      exit();
      return;
    }
  });
}

void HelperRun::drain() {
  std::string busy = helperBusyMessage();
  if (!busy.empty()) log_->logf("Pelmo helper draining before exit: " + busy);
  base::Error err;
  if (server_) err = server_->shutdown(options_.timings.drainTimeout);
  // In-place restores are always waited for: a folder left half-moved is worse than a late exit.
  store::WaitForInPlaceRestores(store::Context());
  // A document the plug-in asked to open is opened a moment after the reply; an exit in that
  // moment must not drop it. The opener only starts a program, so this wait is short.
  waitForAbletonProjectOpens(kOpenProjectDelay + std::chrono::seconds(5));
  if (err) {
    log_->logf("Pelmo helper stopped waiting for requests after " + durationText(options_.timings.drainTimeout) +
               ": " + err.message());
    cutOff_ = true;
  }
  log_->logf("Pelmo helper drained; exiting");
  drained_.fire();
}

void HelperRun::exit() {
  std::call_once(drainOnce_, [this] { drain(); });
  drained_.wait();
}

void HelperRun::exitAfterShutdownDelay() {
  startBackground([this] {
    if (!stop_.waitFor(options_.timings.shutdownExitDelay)) exit();
  });
}

}  // namespace tamsel
