#include "plugin/helper/HelperTransport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "plugin/helper/HelperClient.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/StubHelperServer.h"
#include "plugin/testing/WaitUntil.h"

namespace juce {
// JUCE's Linux message loop step: the plug-in allows no modal loops, so the test pumps itself.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace helper_transport_test {
namespace {

using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

const std::string token(64, 'a');

// Each test gets its own per-user folder and a stub helper; the transport is pointed at it.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.getFile().createDirectory());
    ::setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home.getFile().getChildFile("config").getFullPathName().toRawUTF8(), 1);
    corvalenTesting::setHelperBaseURL(server.baseURL());
  }
  void TearDown() override {
    corvalenTesting::setHelperBaseURL({});
    home.getFile().deleteRecursively();
  }

  // Writes the token file; the stub then stands for the helper that proved the token, as the
  // typed client's health check records it (HelperClient_test checks the proof itself).
  void writeToken(const std::string& text) {
    const auto file = corvalenHelperTokenFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(juce::String(text)));
    corvalenRecordHelperProof(corvalenHelperBaseURL(), corvalenReadHelperToken(file));
  }

  juce::URL helperURL(const char* path) const { return juce::URL(juce::String(server.baseURL()) + path); }

  // The helper's gate: the token must match the current file, as the real helper checks it.
  StubReply gate(const StubRequest& request) {
    const auto current = corvalenHelperTokenFile().loadFileAsString().trim().toStdString();
    auto it = request.headers.find("x-pelmo-helper-token");
    if (request.target != "/health" && (it == request.headers.end() || it->second != current)) {
      return {401, R"({"error":"missing or wrong helper token"})"};
    }
    if (request.target == "/health") return {200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"};
    if (request.target == "/missing") return {404, R"({"error":"not here"})"};
    if (request.target == "/html") return {500, "<html>oops</html>", "text/html"};
    // Held far longer than any time-out or stop a test waits for (the stub lets go when it stops).
    if (request.target == "/slow") return {200, "{}", "application/json", 60000};
    if (request.target == "/held") return {200, R"({"ok":true})", "application/json", 300};
    // {"a":"xx...x"} of exactly the cap, and one byte more.
    if (request.target == "/big-exact") return {200, R"({"a":")" + std::string(1048576 - 8, 'x') + R"("})"};
    if (request.target == "/big-over") return {200, R"({"a":")" + std::string(1048576 - 7, 'x') + R"("})"};
    return {200, R"({"ok":true,"echo":")" + request.method + R"("})"};
  }

  juce::TemporaryFile home;
  StubHelperServer server{[this](const StubRequest& r) { return gate(r); }};
};

TEST_F(TransportTest, TokenFileDecidesWhetherTheHeaderIsSent) {
  struct Case {
    std::string file;
    int status;
  };
  const Case cases[] = {
      {token + "\n", 200},
      {token.substr(1), 401},
      {token + "a", 401},
      {std::string(64, 'A'), 401},
  };
  for (const auto& c : cases) {
    writeToken(c.file);
    int status = -1;
    const auto reply = fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
    EXPECT_EQ(status, c.status) << c.file;
    // A 401 with a JSON body reaches the caller as the parsed object.
    EXPECT_TRUE(reply.isObject());
  }
}

// The token goes only to the address that proved it, and only while the file holds that token:
// a program that took the port after the helper ended finds the ended helper's token in the file.
TEST_F(TransportTest, OnlyAProvenTokenIsSent) {
  struct Case {
    const char* name;
    std::function<void()> prove;
  };
  const Case cases[] = {
      {"never proven", [] { corvalenRecordHelperProof({}, {}); }},
      {"proven at another address", [] { corvalenRecordHelperProof("http://127.0.0.1:1", juce::String(token)); }},
      {"another token proven", [] { corvalenRecordHelperProof(corvalenHelperBaseURL(), juce::String(std::string(64, 'b'))); }},
      {"proven before the address moved",
       [this] {
         corvalenRecordHelperProof(corvalenHelperBaseURL(), juce::String(token));
         corvalenTesting::setHelperBaseURL(server.baseURL());
       }},
  };
  for (const auto& c : cases) {
    writeToken(token);
    c.prove();
    int status = 0;
    fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
    EXPECT_EQ(status, 401) << c.name;
    EXPECT_EQ(server.requests().back().headers.count("x-pelmo-helper-token"), 0u) << c.name;
    EXPECT_EQ(corvalenHelperRequestHeaders(helperURL("/status"), "A: b\r\n", corvalenHelperTokenFile()), "A: b\r\n")
        << c.name;
  }
}

TEST_F(TransportTest, NoTokenFileGives401) {
  int status = 0;
  const auto reply = fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(reply["error"].toString(), "missing or wrong helper token");
}

TEST_F(TransportTest, ANewTokenIsUsedAtOnce) {
  writeToken(token);
  int status = 0;
  fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
  EXPECT_EQ(status, 200);
  writeToken(std::string(64, 'b'));  // the helper restarted with a new token
  fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.requests().back().headers["x-pelmo-helper-token"], std::string(64, 'b'));
}

// A token file, or a folder, that another user owns or can write may have been planted by that
// user: its token is not trusted.
TEST_F(TransportTest, APlantedTokenFileIsNotTrusted) {
  writeToken(token);
  const auto file = corvalenHelperTokenFile();
  const auto path = file.getFullPathName().toStdString();
  const auto folder = file.getParentDirectory().getFullPathName().toStdString();
  EXPECT_EQ(corvalenReadHelperToken(file), juce::String(token));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_TRUE(corvalenReadHelperToken(file).isEmpty());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  EXPECT_TRUE(corvalenReadHelperToken(file).isEmpty());
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_TRUE(corvalenReadHelperToken(file).isEmpty());
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(corvalenReadHelperToken(file), juce::String(token));
}

TEST_F(TransportTest, HeaderBlockRules) {
  writeToken(token);
  const auto file = corvalenHelperTokenFile();
  const auto url = helperURL("/checkpoint");
  EXPECT_EQ(corvalenHelperRequestHeaders(url, "Content-Type: application/json\r\n", file),
            juce::String("Content-Type: application/json\r\nX-Pelmo-Helper-Token: ") + token + "\r\n");
  EXPECT_EQ(corvalenHelperRequestHeaders(url, "Content-Type: application/json", file),
            juce::String("Content-Type: application/json\r\nX-Pelmo-Helper-Token: ") + token + "\r\n");
  // Another port or host never carries the token.
  const juce::String otherPort = "http://127.0.0.1:" + juce::String(server.port + 1) + "/health";
  for (const auto& other : {otherPort, juce::String("http://localhost:47831/health"),
                            juce::String(server.baseURL()) + "x/health"}) {
    EXPECT_EQ(corvalenHelperRequestHeaders(juce::URL(other), "A: b\r\n", file), "A: b\r\n") << other;
  }
  // Nor does the health check, which decides whether the program on the port is the helper.
  EXPECT_EQ(corvalenHelperRequestHeaders(helperURL("/health"), "A: b\r\n", file), "A: b\r\n");
}

TEST_F(TransportTest, StateChangingRequestsMoveTheReadRevisionTwice) {
  writeToken(token);
  auto& revision = corvalenHelperReadRevision();
  int status = 0;
  auto before = revision.load();
  fetchJSON(helperURL("/status"), "GET", {}, 2000, status, false);
  EXPECT_EQ(revision.load(), before);

  before = revision.load();
  const auto reply = fetchJSON(helperURL("/checkpoint").withPOSTData(R"({"projectRoot":"/p"})"), "POST",
                               "Content-Type: application/json\r\n", 2000, status, false);
  EXPECT_EQ(revision.load(), before + 2);
  EXPECT_EQ(reply["echo"].toString(), "POST");
  EXPECT_EQ(server.requests().back().body, R"({"projectRoot":"/p"})");

  // Also when nothing answers.
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  before = revision.load();
  fetchJSON(juce::URL("http://127.0.0.1:1/checkpoint").withPOSTData("{}"), "POST", {}, 500, status, false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(revision.load(), before + 2);
}

TEST_F(TransportTest, RepliesAreParsedWhateverTheStatus) {
  writeToken(token);
  int status = 0;
  auto reply = fetchJSON(helperURL("/missing"), "GET", {}, 2000, status, false);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(reply["error"].toString(), "not here");
  reply = fetchJSON(helperURL("/html"), "GET", {}, 2000, status, false);
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(reply.isVoid());
}

// The deadline is generous: a mebibyte through the sanitizer build on a loaded machine takes seconds.
TEST_F(TransportTest, BoundedReadAcceptsExactlyTheCap) {
  writeToken(token);
  int status = 0;
  auto reply = fetchJSON(helperURL("/big-exact"), "GET", {}, 30000, status, true);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["a"].toString().length(), 1048576 - 8);
  reply = fetchJSON(helperURL("/big-over"), "GET", {}, 30000, status, true);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reply.isVoid());
}

TEST_F(TransportTest, BoundedReadEndsAtItsDeadline) {
  writeToken(token);
  int status = -1;
  const auto start = std::chrono::steady_clock::now();
  const auto reply = fetchJSON(helperURL("/slow"), "GET", {}, 300, status, true);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reply.isVoid());
  // The stub holds its reply for a minute: ending far inside it is the 300 ms deadline.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

// A worker thread's job that runs one request to the stub.
class RequestJob : public juce::ThreadPoolJob {
 public:
  RequestJob(juce::URL url, int timeoutMs) : juce::ThreadPoolJob("request"), url(std::move(url)), timeoutMs(timeoutMs) {}
  JobStatus runJob() override {
    started.set_value();
    int status = -1;
    reply = fetchJSON(url, "GET", {}, timeoutMs, status, false);
    this->status = status;
    finishedAt = std::chrono::steady_clock::now();
    return jobHasFinished;
  }
  juce::URL url;
  int timeoutMs;
  std::promise<void> started;
  juce::var reply;
  std::atomic<int> status{-1};
  std::chrono::steady_clock::time_point finishedAt;
};

TEST_F(TransportTest, StoppingTheJobCancelsARequestInFlight) {
  writeToken(token);
  juce::ThreadPool pool(1);
  auto* job = new RequestJob(helperURL("/slow"), 60000);
  auto started = job->started.get_future();
  pool.addJob(job, false);
  started.wait();
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return !server.requests().empty(); })) << "the request never arrived";
  const auto asked = std::chrono::steady_clock::now();
  // The work queue's stop asks every job to exit. The request's own time-out is 60 s: ending far
  // inside it shows the stop cut the request, and the loose bound keeps a loaded machine from
  // failing the check.
  EXPECT_TRUE(pool.removeJob(job, true, 20000));
  EXPECT_EQ(job->status.load(), 0);
  EXPECT_TRUE(job->reply.isVoid());
  EXPECT_LT(job->finishedAt - asked, std::chrono::seconds(20));
  delete job;
}

// A request's watchdog sleeps until its job is told to stop or its deadline passes: a request
// that takes a while (a status poll of a large folder) wakes nothing meanwhile.
TEST_F(TransportTest, AWatchdogSleepsWhileItsRequestRuns) {
  writeToken(token);
  const int before = corvalenTesting::requestWatchdogWakeUps();
  juce::ThreadPool pool(1);
  auto* job = new RequestJob(helperURL("/held"), 60000);
  pool.addJob(job, true);
  int status = -1;
  const auto bounded = fetchJSON(helperURL("/held"), "GET", {}, 60000, status, true);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(static_cast<bool>(bounded["ok"]));
  ASSERT_TRUE(pool.waitForJobToFinish(job, 20000));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(corvalenTesting::requestWatchdogWakeUps(), before);
}

TEST_F(TransportTest, AJobAlreadyStoppingSendsNothing) {
  writeToken(token);
  struct StoppedJob : juce::ThreadPoolJob {
    StoppedJob(juce::URL u) : juce::ThreadPoolJob("stopped"), url(std::move(u)) {}
    JobStatus runJob() override {
      signalJobShouldExit();
      int s = -1;
      fetchJSON(url, "GET", {}, 2000, s, false);
      status = s;
      return jobHasFinished;
    }
    juce::URL url;
    std::atomic<int> status{-1};
  };
  juce::ThreadPool pool(1);
  StoppedJob job(helperURL("/status"));
  pool.addJob(&job, false);
  ASSERT_TRUE(pool.waitForJobToFinish(&job, 5000));
  EXPECT_EQ(job.status.load(), 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransportTest, HealthReplies) {
  writeToken(token);
  enum class Proof { right, none, wrongToken };
  struct Case {
    StubReply reply;
    Proof proof;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {{200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"}, Proof::right, true, "Helper online"},
      {{200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"}, Proof::none, false, "Pelmo helper could not be verified."},
      {{200, R"({"ok":true,"helperApiVersion":"0.21.0-beta.1"})"}, Proof::wrongToken, false,
       "Pelmo helper could not be verified."},
      {{200, R"({"ok":true,"helperApiVersion":"0.20.0"})"}, Proof::right, false, "Pelmo helper is out of sync."},
      {{200, R"({"ok":true})"}, Proof::right, false, "Pelmo helper is out of sync."},
      {{200, R"({"ok":false})"}, Proof::right, false, "Helper request failed"},
      {{503, R"({"error":"draining"})"}, Proof::right, false, "draining"},
      {{200, "not json", "text/plain"}, Proof::right, false, "Pelmo is unavailable"},
  };
  for (const auto& c : cases) {
    StubHelperServer health([&](const StubRequest& request) {
      auto reply = c.reply;
      if (c.proof == Proof::right) reply.extraHeaders = pelmo_testing::healthProofHeader(request, token);
      if (c.proof == Proof::wrongToken) reply.extraHeaders = pelmo_testing::healthProofHeader(request, std::string(64, 'b'));
      return reply;
    });
    corvalenTesting::setHelperBaseURL(health.baseURL());
    writeToken(token);  // the token file of the stub's address
    const auto result = CorvalenHelperClient::checkHealth();
    EXPECT_EQ(result.ok, c.ok) << c.reply.body;
    // An unproven answer's message goes on to say what holds the port.
    EXPECT_TRUE(result.message.startsWith(c.message)) << result.message;
    EXPECT_EQ(result.httpStatus, c.reply.status) << c.reply.body;
  }
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  const auto none = CorvalenHelperClient::checkHealth();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.httpStatus, 0);
  EXPECT_EQ(none.message, "Pelmo is unavailable");
}

TEST_F(TransportTest, ARequestPastItsTimeOutReturnsNothing) {
  writeToken(token);
  // The stub holds its reply back for a minute; the health route's 700 ms time-out ends it first
  // (the bound is loose so that a loaded machine does not fail the check).
  juce::ThreadPool pool(1);
  auto* job = new RequestJob(helperURL("/slow"), 700);
  pool.addJob(job, false);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pool.waitForJobToFinish(job, 20000));
  EXPECT_EQ(job->status.load(), 0);
  EXPECT_LT(job->finishedAt - start, std::chrono::milliseconds(20000));
  pool.removeJob(job, true, 1000);
  delete job;
}

// The editor hands requests to worker threads and takes their results on the message thread. A
// helper that holds its reply back must cost the message thread nothing: the stub below answers
// only once the message thread has handled a message posted after the request reached it, so a
// message thread held up by the request would leave the stub waiting out its minute.
TEST_F(TransportTest, AStuckHelperNeverHoldsUpTheMessageThread) {
  juce::ScopedJuceInitialiser_GUI gui;
  std::atomic<bool> arrived{false};
  std::atomic<bool> dispatched{false};
  std::atomic<bool> answeredAfterDispatch{false};
  StubHelperServer stuck([&](const StubRequest&) {
    arrived.store(true);
    answeredAfterDispatch.store(pelmo_testing::waitUntil([&] { return dispatched.load(); }, 60000));
    return StubReply{200, R"({"ok":true})"};
  });
  juce::ThreadPool pool(1);
  auto* job = new RequestJob(juce::URL(juce::String(stuck.baseURL()) + "/slow"), 120000);
  pool.addJob(job, false);
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return arrived.load(); }));
  juce::MessageManager::callAsync([&] { dispatched.store(true); });
  EXPECT_TRUE(pelmo_testing::pumpUntil([&] { return dispatched.load(); }, 90000));
  ASSERT_TRUE(pool.waitForJobToFinish(job, 90000));
  EXPECT_TRUE(answeredAfterDispatch.load()) << "the message thread waited for the request";
  EXPECT_EQ(job->status.load(), 200);
  pool.removeJob(job, true, 1000);
  delete job;
}

// The health check of a helper that never answers fails by its own time-out on a worker thread,
// and its result reaches the message thread.
TEST_F(TransportTest, AStuckHelpersHealthCheckFailsAndReachesTheMessageThread) {
  juce::ScopedJuceInitialiser_GUI gui;
  StubHelperServer stuck([](const StubRequest&) { return StubReply{200, "{}", "application/json", 60000}; });
  corvalenTesting::setHelperBaseURL(stuck.baseURL());
  juce::ThreadPool pool(1);
  std::atomic<bool> delivered{false};
  CorvalenHelperResult health;
  const auto start = std::chrono::steady_clock::now();
  pool.addJob([&] {
    auto result = CorvalenHelperClient::checkHealth();
    juce::MessageManager::callAsync([&, result] {
      health = result;
      delivered = true;
    });
  });
  ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return delivered.load(); }, 30000)) << "the health check never came back";
  EXPECT_EQ(health.httpStatus, 0);
  EXPECT_EQ(health.message, "Pelmo is unavailable");
  // The stub holds its reply for a minute: ending far inside it is the check's 700 ms time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "ended by its time-out";
  pool.removeAllJobs(true, 1000);
}

}  // namespace
}  // namespace helper_transport_test
