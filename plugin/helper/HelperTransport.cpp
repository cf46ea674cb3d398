#include "plugin/helper/HelperTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/base/support_paths.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/StoreFileRead.h"

namespace {

std::mutex& baseURLMutex() {
  static auto* instance = new std::mutex();
  return *instance;
}

juce::String& baseURLOverride() {
  static auto* instance = new juce::String();
  return *instance;
}

// Cancels a request from a thread of its own when the pool job that issued it is asked to stop
// (and, for a bounded read, when its deadline passes). The blocked connect or read then returns.
// The thread sleeps until one of these happens: the job's stop signal wakes it, so a request that
// takes seconds (a status poll of a large folder) costs no wake-ups meanwhile. Once it fired it
// cancels again every 20 ms until the request is over, for a stream that was not connecting yet
// at the first cancel; cancelling a stream twice is harmless.
class RequestWatchdog : private juce::Thread::Listener {
 public:
  RequestWatchdog(std::function<void()> cancelAction, int timeoutMs)
      : cancelAction(std::move(cancelAction)),
        job(listenTo(juce::ThreadPoolJob::getCurrentThreadPoolJob())),
        hasDeadline(timeoutMs >= 0),
        timeoutMs(timeoutMs),
        thread([this] { run(); }) {}

  ~RequestWatchdog() override {
    // First: once this returns no stop signal calls in any more.
    if (job != nullptr) job->removeListener(this);
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    condition.notify_all();
    thread.join();
  }

  bool wasCancelled() const { return cancelled.load(); }

  // The times the watchdogs' threads woke up to check, for tests.
  static int wakeUps() { return wakeUpCount().load(); }

 private:
  // Listening before the thread starts: a signal then either set the flag the thread reads
  // first or wakes it.
  juce::ThreadPoolJob* listenTo(juce::ThreadPoolJob* issuer) {
    if (issuer != nullptr) issuer->addListener(this);
    return issuer;
  }

  static std::atomic<int>& wakeUpCount() {
    static std::atomic<int> count{0};
    return count;
  }

  // The job's stop signal (on the thread that stops the pool).
  void exitSignalSent() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopSignalled = true;
    }
    condition.notify_all();
  }

  bool triggered(std::chrono::steady_clock::time_point deadline) const {
    if (job != nullptr && job->shouldExit()) return true;
    return hasDeadline && std::chrono::steady_clock::now() >= deadline;
  }

  void run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (triggered(deadline)) {
        cancelled.store(true);
        lock.unlock();
        cancelAction();
        lock.lock();
        if (condition.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop; })) break;
      } else {
        // A stop signal before this check set the flag the trigger reads; one after it wakes
        // this wait.
        const auto woken = [this] { return stop || stopSignalled; };
        if (hasDeadline) {
          condition.wait_until(lock, deadline, woken);
        } else {
          condition.wait(lock, woken);
        }
      }
      if (!stop) wakeUpCount().fetch_add(1);
    }
  }

  std::mutex mutex;
  std::condition_variable condition;
  bool stop = false;
  bool stopSignalled = false;
  std::atomic<bool> cancelled{false};
  std::function<void()> cancelAction;
  juce::ThreadPoolJob* job;
  bool hasDeadline;
  int timeoutMs;
  std::thread thread;  // last: it starts once every other member is ready
};

}  // namespace

// The watchdog of a plain request: cancels only when its pool job is asked to stop.
class CorvalenHelperRequestCancellation : public RequestWatchdog {
 public:
  explicit CorvalenHelperRequestCancellation(std::function<void()> cancelAction)
      : RequestWatchdog(std::move(cancelAction), -1) {}
};

// The watchdog of a bounded read: also cancels at its deadline.
class CorvalenAccountRequestDeadline : public RequestWatchdog {
 public:
  CorvalenAccountRequestDeadline(std::function<void()> cancelAction, int timeoutMs)
      : RequestWatchdog(std::move(cancelAction), std::max(timeoutMs, 0)) {}
};

namespace {
std::atomic<uint64_t> addressEpoch{0};
}  // namespace

uint64_t corvalenHelperAddressEpoch() { return addressEpoch.load(); }

namespace corvalenTesting {
void setHelperBaseURL(const juce::String& baseURL) {
  std::lock_guard<std::mutex> lock(baseURLMutex());
  baseURLOverride() = baseURL;
  addressEpoch.fetch_add(1);
}
}  // namespace corvalenTesting

int corvalenTesting::requestWatchdogWakeUps() { return RequestWatchdog::wakeUps(); }

juce::String corvalenHelperBaseURL() {
  std::lock_guard<std::mutex> lock(baseURLMutex());
  return baseURLOverride().isEmpty() ? juce::String(corvalenHelperURLChars) : baseURLOverride();
}

juce::File corvalenHelperTokenFile() {
  // A helper on another address than the plug-in's writes helper-token-<host>-<port> of its own
  // accord: a window a test moved there reads that file, and no helper a test starts (a test
  // host's run in the producer's home among them) replaces the producer's token.
  juce::String name = "helper-token";
  {
    std::lock_guard<std::mutex> lock(baseURLMutex());
    if (baseURLOverride().isNotEmpty()) {
      const juce::URL moved(baseURLOverride());
      name << "-" << moved.getDomain() << "-" << moved.getPort();
    }
  }
  return juce::File(juce::String::fromUTF8(base::pelmoSupportFilePath(name.toStdString()).c_str()));
}

std::atomic<uint64_t>& corvalenHelperReadRevision() {
  static auto* revision = new std::atomic<uint64_t>(0);
  return *revision;
}

bool corvalenIsHelperURL(const juce::URL& url) {
  // Exact and case-sensitive over the base and the "/" after it: another host, port or scheme
  // never receives the token.
  return url.toString(true).startsWith(corvalenHelperBaseURL() + "/");
}

juce::String corvalenReadHelperToken(const juce::File& tokenFile) {
  // A token another user could have written would hand this user's requests (paths, notes) to
  // whatever helper that user runs: the file and its folder must be this user's alone.
  const auto path = tokenFile.getFullPathName().toStdString();
  if (!base::perUserProblem(path, false).empty() ||
      !base::perUserProblem(tokenFile.getParentDirectory().getFullPathName().toStdString(), true).empty()) {
    return {};
  }
  // Guarded: a pipe or a link put in the token file's place must neither block nor lead the read.
  const auto read = corvalenReadStoreFile(tokenFile, 4096);
  if (read.outcome != CorvalenStoreFileRead::Outcome::read) return {};
  const auto token = read.text.trim();
  if (token.length() != 64 || !token.containsOnly("0123456789abcdef")) return {};
  return token;
}

namespace {

struct RecordedProof {
  std::mutex mutex;
  juce::String baseURL, token;
  uint64_t epoch = 0;
};

RecordedProof& recordedProof() {
  static auto* instance = new RecordedProof();  // never destroyed: worker threads may outlive statics
  return *instance;
}

bool tokenProven(const juce::String& token) {
  auto& proof = recordedProof();
  std::lock_guard<std::mutex> lock(proof.mutex);
  return proof.token.isNotEmpty() && proof.token == token && proof.baseURL == corvalenHelperBaseURL() &&
         proof.epoch == corvalenHelperAddressEpoch();
}

}  // namespace

void corvalenRecordHelperProof(const juce::String& baseURL, const juce::String& token) {
  auto& proof = recordedProof();
  std::lock_guard<std::mutex> lock(proof.mutex);
  proof.baseURL = baseURL;
  proof.token = token;
  proof.epoch = corvalenHelperAddressEpoch();
}

juce::String corvalenHelperRequestHeaders(const juce::URL& url, juce::String headers,
                                          const juce::File& tokenFile) {
  if (!corvalenIsHelperURL(url)) return headers;
  // The health check needs no token and is what decides whether the program on the port is our
  // helper: it must not hand the token to one that is not, which could then prove it.
  if (url.toString(false) == corvalenHelperBaseURL() + "/health") return headers;
  const auto token = corvalenReadHelperToken(tokenFile);
  // A token no helper at this address has proven stays here: the program on the port may have
  // taken it after our helper ended, and the file still holds that helper's token.
  if (token.isEmpty() || !tokenProven(token)) return headers;
  if (headers.isNotEmpty() && !headers.endsWith("\r\n")) headers << "\r\n";
  headers << corvalenHelperTokenHeader << ": " << token << "\r\n";
  return headers;
}

juce::MemoryBlock corvalenReadAccountResponse(const juce::URL& url, const juce::String& method,
                                              const juce::String& extraHeaders, int timeoutMs,
                                              std::size_t maxBytes, int maxRedirects, int& httpStatus,
                                              juce::StringPairArray* responseHeaders) {
  httpStatus = 0;
  if (responseHeaders != nullptr) responseHeaders->clear();
  if (corvalenCurrentJobShouldExit()) return {};
  const bool helper = corvalenIsHelperURL(url);
  juce::WebInputStream stream(url, false);
  stream.withExtraHeaders(corvalenHelperRequestHeaders(url, extraHeaders, corvalenHelperTokenFile()))
      .withConnectionTimeout(timeoutMs)
      .withNumRedirectsToFollow(helper ? 0 : maxRedirects)
      .withCustomRequestCommand(method);

  juce::MemoryBlock body;
  bool complete = false;
  {
    CorvalenAccountRequestDeadline watchdog([&stream] { stream.cancel(); }, timeoutMs);
    if (!stream.connect(nullptr)) return {};
    httpStatus = stream.getStatusCode();
    if (responseHeaders != nullptr) *responseHeaders = stream.getResponseHeaders();
    juce::MemoryOutputStream out(body, false);
    char buffer[16384];
    std::size_t total = 0;
    while (total <= maxBytes) {
      const auto wanted = std::min(sizeof(buffer), maxBytes + 1 - total);
      const int got = stream.read(buffer, static_cast<int>(wanted));
      if (got <= 0) break;
      out.write(buffer, static_cast<std::size_t>(got));
      total += static_cast<std::size_t>(got);
    }
    out.flush();
    complete = !watchdog.wasCancelled() && !stream.isError() && total <= maxBytes;
  }
  if (!complete) {
    httpStatus = 0;
    return {};
  }
  return body;
}

juce::var fetchJSON(const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                    int timeoutMs, int& httpStatus, bool accountRead, juce::StringPairArray* responseHeaders) {
  if (responseHeaders != nullptr) responseHeaders->clear();
  // A changing request moves the revision before it is sent and again after its reply is
  // handled, on every path, so a poll that overlapped it never sees an unchanged revision.
  struct MutationReadInvalidation {
    bool changesState;
    ~MutationReadInvalidation() {
      if (changesState) corvalenHelperReadRevision().fetch_add(1);
    }
  } guard{method != "GET" && corvalenIsHelperURL(url)};
  if (guard.changesState) corvalenHelperReadRevision().fetch_add(1);

  if (accountRead) {
    const auto bytes = corvalenReadAccountResponse(url, method, extraHeaders, timeoutMs, 1048576, 0,
                                                   httpStatus);
    return juce::JSON::parse(bytes.isEmpty() ? juce::String() : bytes.toString());
  }

  httpStatus = 0;
  if (corvalenCurrentJobShouldExit()) return {};
  juce::WebInputStream stream(url, false);
  stream.withExtraHeaders(corvalenHelperRequestHeaders(url, extraHeaders, corvalenHelperTokenFile()))
      .withConnectionTimeout(timeoutMs)
      .withNumRedirectsToFollow(0)
      .withCustomRequestCommand(method);

  juce::String body;
  {
    CorvalenHelperRequestCancellation watchdog([&stream] { stream.cancel(); });
    if (!stream.connect(nullptr)) return {};
    httpStatus = stream.getStatusCode();
    body = stream.readEntireStreamAsString();
    if (watchdog.wasCancelled() || stream.isError()) {
      httpStatus = 0;
      return {};
    }
    if (responseHeaders != nullptr) *responseHeaders = stream.getResponseHeaders();
  }
  return juce::JSON::parse(body);
}
