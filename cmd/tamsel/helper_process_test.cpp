// The real `tamsel helper` program: the drain on SIGTERM during a long checkpoint, a busy
// address, the idle exit and a refused address. Durations are shortened through
// TAMSEL_HELPER_TIMINGS; HOME, XDG_* and PELMO_* point at a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "internal/base/json_reader.h"
#include "internal/store/records/history.h"
#include "internal/testing/http_client.h"
#include "internal/testing/pipelining_flood.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

extern char** environ;

namespace tamsel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::httpRequestText;
using testing_support::readFile;

class HelperProcessTest : public ::testing::Test {
 protected:
  struct Process {
    pid_t pid = -1;
    fs::path log;
  };

  Process spawn(const std::string& address, const std::string& logName, const std::string& timings) {
    std::vector<std::string> env = {
        "HOME=" + (dir_ / "home").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_STATE_HOME=" + (dir_ / "state").string(),
        "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        "PELMO_HELPER_LOG=" + (dir_ / logName).string(),
        "PELMO_OBJECT_CACHE_DIR=" + (dir_ / "objects").string(),
        "PELMO_OBJECT_LIBRARY_DIR=" + (dir_ / "library").string(),
        "TAMSEL_HELPER_TIMINGS=" + timings,
        // These helpers run off the plug-in's port: the test names where the token goes.
        "PELMO_HELPER_TOKEN_FILE=" + tokenPath().string(),
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("ASAN_OPTIONS=") && !asanOptions_.empty()) {
        env.emplace_back(std::string(*e) + ":" + asanOptions_);
        continue;
      }
      if (std::string_view(*e).starts_with("ASAN_OPTIONS=") || std::string_view(*e).starts_with("UBSAN_OPTIONS=") ||
          std::string_view(*e).starts_with("PATH=")) {
        env.emplace_back(*e);
      }
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TAMSEL_PROGRAM;
    std::vector<std::string> args = {program, "helper", "-addr", address};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Process p;
    p.log = dir_ / logName;
    EXPECT_EQ(posix_spawn(&p.pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    return p;
  }

  // The address from the log's listening line, once it is there.
  std::string waitListening(const Process& p) {
    std::regex listening("listening on http://([0-9.:]+)");
    std::string address;
    // A sanitized helper on a busy machine may take many seconds to start.
    testing_support::waitUntil(
        [&] {
          if (!fs::exists(p.log)) return false;
          std::string text = readFile(p.log);
          std::smatch m;
          if (std::regex_search(text, m, listening)) address = m[1];
          return !address.empty();
        },
        60s);
    if (address.empty()) ADD_FAILURE() << "helper did not start";
    return address;
  }

  // The exit status, or -1 when the process did not end in time (it is then killed).
  int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (testing_support::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  fs::path tokenPath() const { return dir_ / "config" / "Pelmo" / "helper-token"; }
  // Added to the sanitizer's options of the helpers this test starts.
  std::string asanOptions_;

  // A "VmRSS:" or "VmHWM:" figure of the process, in KiB.
  static long memoryKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    }
    return -1;
  }
  testing_support::TempDir dir_;
};

constexpr const char* kQuick = "idleCheck=20ms,idleAfter=1h,shutdownDelay=10ms,drain=20s";

// A project big enough that saving it takes a while: incompressible files.
void writeLargeProject(const fs::path& folder, int files, size_t bytesEach) {
  std::mt19937_64 random(7);
  for (int i = 0; i < files; ++i) {
    std::string bytes(bytesEach, '\0');
    for (size_t j = 0; j + 8 <= bytes.size(); j += 8) {
      uint64_t value = random();
      std::memcpy(bytes.data() + j, &value, 8);
    }
    testing_support::writeFile(folder / ("Samples/take-" + std::to_string(i) + ".wav"), bytes);
  }
}

// Needs a few seconds: the project must be big enough (96 MB) that the save is still running
// when the signal arrives.
TEST_F(HelperProcessTest, SigtermDrainsARunningCheckpoint) {
  const fs::path project = dir_ / "Big Project";
  writeLargeProject(project, 24, 4 << 20);
  Process helper = spawn("127.0.0.1:0", "helper.log", kQuick);
  std::string address = waitListening(helper);
  ASSERT_FALSE(address.empty());
  std::string token = readFile(tokenPath());

  testing_support::HttpConnection connection(address);
  ASSERT_TRUE(connection.send(httpRequestText(
      "POST", "/checkpoint",
      {{"Host", address}, {"X-Pelmo-Helper-Token", token}, {"Content-Type", "application/json"}},
      "{\"projectRoot\":\"" + project.string() + "\",\"message\":\"before the signal\"}")));
  // The signal goes out as soon as the save has opened the store: hashing and storing 96 MB
  // still lies ahead then, even on a fast idle machine.
  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(project / ".tamsel"); }, 60s));
  ASSERT_EQ(kill(helper.pid, SIGTERM), 0);
  // The second signal goes out once the first was taken (two pending at once would be one).
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return readFile(helper.log).find("Pelmo helper received terminated") != std::string::npos; }, 60s));
  ASSERT_EQ(kill(helper.pid, SIGTERM), 0);  // a second signal is not taken: it must not cut the save
  auto reply = connection.read(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(waitExit(helper.pid, 60s), 0);

  auto history = store::History(project.string());
  ASSERT_TRUE(history.ok()) << history.error().message();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Message, "before the signal");
  ASSERT_TRUE((*history)[0].Files.has_value());
  EXPECT_EQ((*history)[0].Files->size(), 24u);

  std::string log = readFile(helper.log);
  size_t received = log.find(" Pelmo helper received terminated\n");
  size_t saved = log.find(" POST /checkpoint 200 ");
  size_t drained = log.find(" Pelmo helper drained; exiting\n");
  ASSERT_NE(received, std::string::npos) << log;
  ASSERT_NE(saved, std::string::npos) << log;
  ASSERT_NE(drained, std::string::npos) << log;
  EXPECT_LT(received, saved);
  EXPECT_LT(saved, drained);
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(HelperProcessTest, BusyAddressFailsAndLeavesTheTokenAlone) {
  Process first = spawn("127.0.0.1:0", "first.log", kQuick);
  std::string address = waitListening(first);
  ASSERT_FALSE(address.empty());
  const std::string token = readFile(tokenPath());
  const auto written = fs::last_write_time(tokenPath());

  Process second = spawn(address, "second.log", kQuick);
  EXPECT_EQ(waitExit(second.pid, 60s), 1);
  EXPECT_EQ(readFile(tokenPath()), token);
  EXPECT_EQ(fs::last_write_time(tokenPath()), written);
  std::string log = readFile(second.log);
  EXPECT_NE(log.find(" Pelmo helper did not start: listen tcp " + address + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("error: listen tcp " + address + ": "), std::string::npos) << log;

  ASSERT_EQ(kill(first.pid, SIGINT), 0);
  EXPECT_EQ(waitExit(first.pid, 60s), 0);
  EXPECT_NE(readFile(first.log).find(" Pelmo helper received interrupt\n"), std::string::npos);
}

TEST_F(HelperProcessTest, ShutdownRequestAnswersThenExits) {
  Process helper = spawn("127.0.0.1:0", "helper.log", kQuick);
  std::string address = waitListening(helper);
  ASSERT_FALSE(address.empty());
  auto reply = testing_support::httpExchange(
      address, httpRequestText("POST", "/helper/shutdown",
                               {{"Host", address},
                                {"X-Pelmo-Helper-Token", readFile(tokenPath())},
                                {"Content-Type", "application/json"},
                                {"X-Pelmo-Plugin", "helper-restart"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(waitExit(helper.pid, 60s), 0);
}

TEST_F(HelperProcessTest, IdleHelperExits) {
  Process helper = spawn("127.0.0.1:0", "helper.log", "idleCheck=20ms,idleAfter=200ms");
  ASSERT_FALSE(waitListening(helper).empty());
  EXPECT_EQ(waitExit(helper.pid, 60s), 0);
  std::string log = readFile(helper.log);
  EXPECT_NE(log.find(" Pelmo helper idle for 200ms; draining\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Pelmo helper stopped after draining\n"), std::string::npos) << log;
}

// Another program on the computer opens more connections than the helper's cap, pipelines
// GET /health on each and never reads a reply, opening again every connection the helper closes.
// The plug-in's health check, a fresh connection each time, is still answered, and the helper's
// memory stays bounded. Replies never time out here (send=1h): only closing the connections whose
// replies back up can let the plug-in in.
TEST_F(HelperProcessTest, NonReadingConnectionsDoNotKeepThePlugInOut) {
  // The sanitizer's quarantine of freed memory would otherwise grow to its own limit (256 MB) and
  // hide what the helper itself holds.
  asanOptions_ = "quarantine_size_mb=8";
  Process helper = spawn("127.0.0.1:0", "helper.log", std::string(kQuick) + ",send=1h");
  struct Reap {
    std::function<void()> stop;
    ~Reap() { stop(); }
  } reap{[&] {
    if (kill(helper.pid, SIGTERM) == 0) {
      EXPECT_EQ(waitExit(helper.pid, 60s), 0);
    }
  }};
  const std::string address = waitListening(helper);
  ASSERT_FALSE(address.empty());
  const std::string health = httpRequestText("GET", "/health", {{"Host", address}});
  ASSERT_TRUE(testing_support::httpExchange(address, health));
  const long before = memoryKiB(helper.pid, "VmRSS:");

  std::vector<double> waits;
  long peak = 0;
  int closed = 0;
  {
    testing_support::PipeliningFlood flood(address, health, 80);
    flood.keepUp();
    // Under way once the helper has had to close more connections than its cap holds.
    ASSERT_TRUE(testing_support::waitUntil([&] { return flood.closedByServer() >= 64; }, 120s))
        << "the flood never filled the helper";
    for (int i = 0; i < 10; ++i) {
      const auto begin = std::chrono::steady_clock::now();
      auto reply = testing_support::httpExchange(address, health, 30s);
      waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
      ASSERT_TRUE(reply) << "health check " << i << " was not answered";
      EXPECT_EQ(reply->status, 200);
    }
    peak = memoryKiB(helper.pid, "VmHWM:");
    closed = flood.closedByServer();
  }
  std::sort(waits.begin(), waits.end());
  std::printf("health under the flood: median %.0f ms, slowest %.0f ms; helper memory %ld KiB before, peak %ld KiB; "
              "%d flood connections closed\n",
              waits[waits.size() / 2], waits.back(), before, peak, closed);
  // The plug-in gives its health check 700 ms. Making room takes milliseconds on an idle machine;
  // the bound leaves a busy, sanitized machine with every core loaded its margin, while a helper
  // that waits for the flood's replies (what this guards against) never answers at all.
  EXPECT_LT(waits.back(), 20000.0);
  // Each connection holds at most one read chunk and one reply, and the threads are capped.
  EXPECT_LT(peak - before, 128 * 1024);
}

// The window's status poll: once the folder has been quiet long enough for its answer to be
// kept, repeats are answered without a walk of the folder; a change (a file saved, a file in a
// folder made since the last poll) shows on the very next poll.
TEST_F(HelperProcessTest, AStatusPollSeesAChangeMadeSinceTheLastPoll) {
  const fs::path project = dir_ / "Song Project";
  testing_support::writeFile(project / "Song.als", "set");
  testing_support::writeFile(project / "Samples/kick.wav", "RIFF kick");
  Process helper = spawn("127.0.0.1:0", "helper.log", kQuick);
  const std::string address = waitListening(helper);
  ASSERT_FALSE(address.empty());
  const std::string token = readFile(tokenPath());
  auto request = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto reply = testing_support::httpExchange(
        address, httpRequestText(method, target,
                                 {{"Host", address}, {"X-Pelmo-Helper-Token", token}, {"Content-Type", "application/json"}},
                                 body));
    EXPECT_TRUE(reply);
    EXPECT_EQ(reply ? reply->status : 0, 200) << (reply ? reply->body : "");
    return reply ? reply->body : std::string();
  };
  std::string encoded;
  for (char c : project.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  // The folder's changes as "change path" lines.
  auto poll = [&] {
    auto parsed = base::json::parse(request("GET", "/status?projectRoot=" + encoded, ""));
    EXPECT_TRUE(parsed.ok());
    std::vector<std::string> changes;
    if (!parsed.ok() || !parsed->contains("fileChanges")) return changes;
    for (const auto& change : parsed->at("fileChanges")) {
      changes.push_back(change.at("change").get<std::string>() + " " + change.at("path").get<std::string>());
    }
    return changes;
  };
  // Files written within two seconds may be written again within one time stamp: an answer for
  // them is read again each poll. Past that, the answer is kept and the watch takes over.
  auto settle = [] {
    const auto quietFrom = std::chrono::system_clock::now() + 2500ms;
    testing_support::waitUntil([&] { return std::chrono::system_clock::now() > quietFrom; }, 60s);
  };
  request("POST", "/checkpoint", "{\"projectRoot\":\"" + project.string() + "\",\"message\":\"first\"}");
  settle();
  EXPECT_TRUE(poll().empty());
  EXPECT_TRUE(poll().empty());
  testing_support::writeFile(project / "Samples/kick.wav", "RIFF kick, louder");
  EXPECT_EQ(poll(), std::vector<std::string>{"modified Samples/kick.wav"});

  request("POST", "/checkpoint", "{\"projectRoot\":\"" + project.string() + "\",\"message\":\"louder\"}");
  settle();
  EXPECT_TRUE(poll().empty());
  fs::create_directories(project / "Samples/Vocals");
  EXPECT_TRUE(poll().empty());
  testing_support::writeFile(project / "Samples/Vocals/take 1.wav", "RIFF take");
  EXPECT_EQ(poll(), std::vector<std::string>{"added Samples/Vocals/take 1.wav"});

  ASSERT_EQ(kill(helper.pid, SIGTERM), 0);
  EXPECT_EQ(waitExit(helper.pid, 60s), 0);
}

TEST_F(HelperProcessTest, AddressOfAnotherComputerIsRefused) {
  Process helper = spawn("0.0.0.0:0", "helper.log", kQuick);
  EXPECT_EQ(waitExit(helper.pid, 60s), 1);
  EXPECT_FALSE(fs::exists(tokenPath()));
  EXPECT_NE(readFile(helper.log).find("is not a loopback address"), std::string::npos);
}

}  // namespace
}  // namespace tamsel
