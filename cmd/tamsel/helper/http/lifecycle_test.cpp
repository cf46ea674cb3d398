// The run's lifecycle: idle claims, the busy check, the retiring answer, /helper/shutdown, the
// token file of each run, and fault recovery inside a handler.
#include "cmd/tamsel/helper/http/lifecycle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <new>
#include <stdexcept>

#include "cmd/tamsel/helper/cloud/operations.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/helper/http/token_file.h"
#include "cmd/tamsel/helper/routes/helper_work.h"
#include "cmd/tamsel/helper/routes/routes.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/http_client.h"
#include "internal/testing/wait_until.h"
#include "internal/store/restore/in_place_restores.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRestoreBusy = "Pelmo is finishing a restore and will restart when it is done.";
constexpr const char* kSyncBusy = "Pelmo is finishing a sync and will restart when it is done.";
constexpr const char* kPullBusy = "Pelmo is finishing a download from the cloud and will restart when it is done.";
constexpr const char* kTaskBusy = "Pelmo is finishing a task and will restart when it is done.";

// Holds one work request open on a thread until released.
class RunningWork {
 public:
  RunningWork() {
    thread_ = std::thread([this] {
      HelperRequest request;
      request.method = "POST";
      request.path = "/checkpoint";
      HelperReply reply;
      trackHelperWork([this](HelperRequest&, HelperReply&) {
        started_.fire();
        release_.wait();
      })(request, reply);
    });
    started_.wait();
  }
  ~RunningWork() {
    release_.fire();
    thread_.join();
  }

 private:
  OneShot started_;
  OneShot release_;
  std::thread thread_;
};

TEST(LifecycleTest, ClaimIdle) {
  LifecycleClock::time_point now{};
  helperLifecycle lifecycle([&] { return now; });
  auto notBusy = [] { return std::string(); };
  EXPECT_FALSE(lifecycle.claimIdle(now + 179s, 180s, notBusy));
  EXPECT_FALSE(lifecycle.claimIdle(now + 180s, 180s, [] { return std::string(kTaskBusy); }));

  // A request in flight keeps the run, however long it lasts; its end restarts the wait.
  OneShot inside;
  OneShot release;
  std::thread request([&] {
    HelperRequest r;
    HelperReply reply;
    lifecycle.track([&](HelperRequest&, HelperReply&) {
      inside.fire();
      release.wait();
    })(r, reply);
  });
  inside.wait();
  EXPECT_FALSE(lifecycle.claimIdle(now + 600s, 180s, notBusy));
  now += 600s;
  release.fire();
  request.join();
  EXPECT_FALSE(lifecycle.claimIdle(now + 179s, 180s, notBusy));
  EXPECT_TRUE(lifecycle.claimIdle(now + 180s, 180s, notBusy));
  EXPECT_FALSE(lifecycle.claimIdle(now + 999s, 180s, notBusy));  // claimed once

  HelperRequest late;
  HelperReply reply;
  bool ran = false;
  lifecycle.track([&](HelperRequest&, HelperReply&) { ran = true; })(late, reply);
  EXPECT_FALSE(ran);
  EXPECT_EQ(reply.status(), 503);
  EXPECT_EQ(reply.body(), "{\"ok\":false,\"busy\":true,\"message\":\"Pelmo is restarting. Try again shortly.\"}\n");
}

TEST(LifecycleTest, BusyMessagesInOrder) {
  EXPECT_EQ(helperBusyMessage(), "");
  auto work = std::make_unique<RunningWork>();
  EXPECT_EQ(helperBusyMessage(), kTaskBusy);
  auto pull = beginCloudPull(store::Context(), "/busy-check-pull");
  ASSERT_TRUE(pull.ok());
  EXPECT_EQ(helperBusyMessage(), kPullBusy);
  auto upload = beginHelperOwnedCloudSync("/busy-check-upload");
  ASSERT_TRUE(upload.ok());
  EXPECT_EQ(helperBusyMessage(), kSyncBusy);
  auto done = store::beginInPlaceRestore();
  EXPECT_EQ(helperBusyMessage(), kRestoreBusy);
  done();
  pull->end();
  upload->end();
  work.reset();
  EXPECT_EQ(helperBusyMessage(), "");
}

TEST(LifecycleTest, ShutdownIsNotWorkButCheckpointIs) {
  HelperRequest request;
  request.method = "POST";
  request.path = "/helper/shutdown";
  EXPECT_FALSE(isHelperWorkRequest(request));
  request.path = "/checkpoint";
  EXPECT_TRUE(isHelperWorkRequest(request));
  request.method = "GET";
  EXPECT_FALSE(isHelperWorkRequest(request));
}

TEST(LifecycleTest, FaultInAHandlerIsAnswered500) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string report;
  };
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("boom"); }, "Pelmo helper panic handling POST /checkpoint: boom\n"},
      {"allocation", [] { throw std::bad_alloc(); }, "Pelmo helper panic handling POST /checkpoint: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperRequest request;
    request.method = "POST";
    request.path = "/checkpoint";
    HelperReply reply;
    ::testing::internal::CaptureStderr();
    recoverHelperPanics([&](HelperRequest&, HelperReply& r) {
      r.writeStatus(200);
      r.write("{\"half");
      c.fault();
    })(request, reply);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
    EXPECT_EQ(reply.status(), 500);
    EXPECT_EQ(reply.body(), "{\"error\":\"helper request failed\"}\n");
  }
  EXPECT_EQ(helperWorkCount(), 0);
}

class RunTest : public HelperFixture {};

TEST_F(RunTest, ShutdownRequest) {
  start();
  const Headers plugin = {{"X-Pelmo-Plugin", "helper-restart"}};
  {
    auto done = store::beginInPlaceRestore();
    auto reply = post("/helper/shutdown", "", plugin);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, std::string("{\"ok\":false,\"busy\":true,\"message\":\"") + kRestoreBusy + "\"}\n");
    done();
  }
  {
    RunningWork work;
    auto reply = post("/helper/shutdown", "", plugin);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, std::string("{\"ok\":false,\"busy\":true,\"message\":\"") + kTaskBusy + "\"}\n");
  }
  EXPECT_EQ(post("/helper/shutdown", "", {{"X-Pelmo-Plugin", "other"}}).status, 403);
  EXPECT_FALSE(ended_->waitFor(100ms));

  auto reply = post("/helper/shutdown", "", plugin);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"message\":\"Pelmo helper is restarting.\"}\n");
  ASSERT_TRUE(ended_->waitFor(30s));
  EXPECT_FALSE(result_) << result_.message();
  std::string log = testing_support::readFile(logPath());
  EXPECT_NE(log.find(" Pelmo helper drained; exiting\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Pelmo helper stopped after draining\n"), std::string::npos) << log;
}

// Clients that hold a connection open, idle or stopped in the middle of a request's header, do
// not hold the helper's exit for its header time-out.
TEST_F(RunTest, ShutdownDoesNotWaitForConnectionsWithoutARequest) {
  HelperTimings timings = fastHelperTimings();
  timings.readHeaderTimeout = 60s;
  start(timings);
  testing_support::HttpConnection idle(address_);
  testing_support::HttpConnection halfSent(address_);
  ASSERT_TRUE(halfSent.send("GET /health HTTP/1.1\r\nHo"));
  EXPECT_FALSE(halfSent.closedWithin(100ms));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/helper/shutdown", "", {{"X-Pelmo-Plugin", "helper-restart"}}).status, 200);
  ASSERT_TRUE(ended_->waitFor(30s));
  // Ending far inside the minute's header time-out is the behaviour (loose for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  EXPECT_FALSE(result_) << result_.message();
  EXPECT_TRUE(idle.closedWithin(20s));
  EXPECT_TRUE(halfSent.closedWithin(20s));
}

TEST_F(RunTest, IdleRunEndsByItself) {
  HelperTimings timings = fastHelperTimings();
  timings.idleThreshold = 150ms;
  start(timings);
  ASSERT_TRUE(ended_->waitFor(30s));
  std::string log = testing_support::readFile(logPath());
  EXPECT_NE(log.find(" Pelmo helper idle for 150ms; draining\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Pelmo helper drained; exiting\n"), std::string::npos) << log;
}

TEST_F(RunTest, RetiringRunAnswers503AfterTheGate) {
  start();
  ASSERT_TRUE(run_->lifecycle().claimIdle(LifecycleClock::now() + 24h, 1s, [] { return std::string(); }));
  auto reply = get("/status?projectRoot=x");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"busy\":true,\"message\":\"Pelmo is restarting. Try again shortly.\"}\n");
  EXPECT_EQ(get("/status?projectRoot=x", {{"X-Pelmo-Helper-Token", "-"}}).status, 401);
}

TEST_F(RunTest, EveryRunHasItsOwnToken) {
  start();
  const std::string first = token_;
  struct stat st{};
  ASSERT_EQ(::stat(tokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(tokenPath().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  stop();

  start();
  EXPECT_NE(token_, first);
  EXPECT_EQ(testing_support::readFile(tokenPath()), token_);
  EXPECT_EQ(get("/status?projectRoot=x", {{"X-Pelmo-Helper-Token", first}}).status, 401);
  EXPECT_EQ(std::filesystem::directory_iterator(tokenPath().parent_path())->path(), tokenPath());  // no temp left
}

// A token file replaced or removed while the run serves (a stale copy another run left) holds
// the run's token again by the next check: windows verify the helper with what they read there.
TEST_F(RunTest, AReplacedTokenFileIsWrittenAgain) {
  start();
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"another run's token", [&] { testing_support::writeFile(tokenPath(), std::string(64, 'a')); }},
      {"the token and a newline", [&] { testing_support::writeFile(tokenPath(), token_ + "\n"); }},
      {"removed", [&] { std::filesystem::remove(tokenPath()); }},
  };
  for (const auto& c : cases) {
    c.spoil();
    EXPECT_TRUE(testing_support::waitUntil([&] { return testing_support::readFile(tokenPath()) == token_; })) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(tokenPath().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
  EXPECT_NE(get("/status?projectRoot=x").status, 401);
}

// A helper on another address than the plug-in's leaves the plug-in's token alone.
TEST_F(RunTest, OnlyTheHelperOnThePluginsAddressWritesThePluginsToken) {
  testing_support::writeFile(tokenPath(), std::string(64, 'a'));
  tokenByAddress_ = true;
  start();
  EXPECT_EQ(testing_support::readFile(tokenPath()), std::string(64, 'a'));
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_NE(token_, std::string(64, 'a'));
  EXPECT_NE(get("/status?projectRoot=x", {{"X-Pelmo-Helper-Token", token_}}).status, 401);
  stop();

  EXPECT_EQ(helperTokenPath("127.0.0.1:47831"), tokenPath().string());
  EXPECT_EQ(helperTokenPath("127.0.0.1:5000"), tokenPath().string() + "-127.0.0.1-5000");
  const std::string chosen = (dir_ / "chosen-token").string();
  setenv("PELMO_HELPER_TOKEN_FILE", chosen.c_str(), 1);
  EXPECT_EQ(helperTokenPath("127.0.0.1:5000"), chosen);
  unsetenv("PELMO_HELPER_TOKEN_FILE");
}

// A helper on another address removes its token file when it ends, and sweeps the files of
// helpers that ended without doing so (killed): only where nothing listens on the file's
// address, never a file whose helper still runs, nor a newer helper's file.
TEST_F(RunTest, AddressTokenFilesLastAsLongAsTheirHelper) {
  const std::filesystem::path pelmo = tokenPath().parent_path();
  std::filesystem::create_directories(pelmo);
  std::filesystem::permissions(pelmo, std::filesystem::perms::owner_all);
  // A port something listens on, and one nothing listens on any more.
  const auto boundPort = [](int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return std::string();
    return std::to_string(ntohs(address.sin_port));
  };
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string livePort = boundPort(listening);
  ASSERT_EQ(::listen(listening, 4), 0);
  const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string endedPort = boundPort(closed);
  ::close(closed);
  ASSERT_FALSE(livePort.empty());
  ASSERT_FALSE(endedPort.empty());
  const auto ended = pelmo / ("helper-token-127.0.0.1-" + endedPort);
  const std::vector<std::filesystem::path> kept = {pelmo / ("helper-token-127.0.0.1-" + livePort),
                                                   pelmo / "helper-token-192.0.2.1-80",
                                                   pelmo / "helper-token-127.0.0.1-port", tokenPath()};
  for (const auto& file : kept) testing_support::writeFile(file, std::string(64, 'a'));
  testing_support::writeFile(ended, std::string(64, 'a'));
  EXPECT_EQ(sweepEndedHelperTokens(""), 1);
  EXPECT_FALSE(std::filesystem::exists(ended));
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;

  // A run sweeps at its start, and its own file goes with it.
  testing_support::writeFile(ended, std::string(64, 'a'));
  tokenByAddress_ = true;
  start();
  const auto own = addressTokenPath();
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(testing_support::waitUntil([&] { return !std::filesystem::exists(ended); }))
      << "the run did not sweep an ended helper's file";
  stop();
  EXPECT_FALSE(std::filesystem::exists(own)) << "the run left its token file";
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;

  // A file that holds another token belongs to a newer helper on that address.
  removeHelperToken(kept[0].string(), std::string(64, 'b'));
  EXPECT_TRUE(std::filesystem::exists(kept[0]));
  removeHelperToken(kept[0].string(), std::string(64, 'a'));
  EXPECT_FALSE(std::filesystem::exists(kept[0]));
  ::close(listening);
  for (const auto& entry : std::filesystem::directory_iterator(pelmo)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".helper-token")) << "left behind: " << entry.path();
  }
}

// A per-user folder another user owns or can write, or a link in its place, could hand the
// run's token to that user: the run refuses it and says why.
TEST_F(RunTest, PlantedPerUserFoldersAreRefused) {
  const std::filesystem::path pelmo = tokenPath().parent_path();
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* problem;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"can be written by other users",
       [&] {
         std::filesystem::create_directories(pelmo);
         ::chmod(pelmo.c_str(), 0777);
       }},
      {"belongs to another user",
       [&] {
         std::filesystem::create_directories(pelmo);
         ASSERT_EQ(::chown(pelmo.c_str(), 4242, 4242), 0);
       }},
      {"is a link",
       [&] {
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, pelmo);
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(pelmo);
    c.plant();
    HelperRunOptions options;
    options.address = "127.0.0.1:0";
    options.tokenPath = tokenPath().string();
    options.timings = fastHelperTimings();
    options.handleSignals = false;
    options.logOwnsStderr = false;
    options.exitProcessAfterCutOff = false;
    base::Error err = HelperRun(options).run();
    ASSERT_TRUE(err) << c.problem;
    EXPECT_NE(err.message().find(c.problem), std::string::npos) << err.message();
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "helper-token")) << c.problem;
    EXPECT_NE(testing_support::readFile(logPath()).find("Pelmo helper did not start: create helper token folder: " +
                                                         pelmo.string() + " " + c.problem),
              std::string::npos)
        << c.problem;
  }
  std::filesystem::remove_all(pelmo);
}

// The signal task sleeps until a signal or the run's end; a signal still ends the run.
TEST_F(RunTest, TheSignalTaskSleepsUntilASignalComes) {
  handleSignals_ = true;
  std::atomic<pid_t> task{0};
  setHelperSignalTaskHookForTests([&] { task = testing_support::currentThreadId(); });
  struct unhook {
    ~unhook() { setHelperSignalTaskHookForTests({}); }
  } unhooked;
  start();
  ASSERT_TRUE(testing_support::waitUntil([&] { return task.load() != 0; }));
  // It looked every 100 ms before; now it waits without a deadline.
  EXPECT_TRUE(testing_support::waitUntilIdle(task.load())) << "the signal task keeps looking";
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ended_->wait();
  EXPECT_NE(testing_support::readFile(logPath()).find("Pelmo helper received terminated"), std::string::npos);
  stop();
}

// The log is opened without following a link: a link planted in its place leads nowhere.
TEST_F(RunTest, HelperLogIsNotOpenedThroughALink) {
  std::filesystem::create_directories(logPath().parent_path());
  const std::filesystem::path target = dir_ / "someone-elses.log";
  std::filesystem::create_symlink(target, logPath());
  start();
  EXPECT_EQ(get("/health").status, 200);
  stop();
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A folder the producer named for the log (PELMO_HELPER_LOG) or the token
// (PELMO_HELPER_TOKEN_FILE) is theirs: the run writes its private files there and leaves the
// folder's mode alone, as it would have to for a log at /helper.log.
TEST_F(RunTest, FoldersChosenForTheLogAndTheTokenKeepTheirModes) {
  const std::filesystem::path tokens = dir_ / "tokens";
  for (const auto& folder : {logPath().parent_path(), tokens}) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  start();
  EXPECT_EQ(get("/health").status, 200);
  stop();
  ASSERT_FALSE(writeHelperToken((tokens / "helper-token").string(), std::string(64, 'a')));
  for (const auto& [folder, file] : {std::pair{logPath().parent_path(), logPath()}, {tokens, tokens / "helper-token"}}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

TEST_F(RunTest, TokenNeverReachesTheLog) {
  start();
  get("/status?projectRoot=" + token_);
  get("/nosuchroute");
  post("/checkpoint", "{\"projectRoot\":\"" + (dir_ / "missing").string() + "\"}");
  stop();
  std::string log = testing_support::readFile(logPath());
  EXPECT_EQ(log.find(token_), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /nosuchroute 404 "), std::string::npos) << log;
}

}  // namespace
}  // namespace tamsel
