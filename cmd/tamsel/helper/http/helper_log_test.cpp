// The helper log: rotation with two backups, the quiet rule and the request lines.
#include "cmd/tamsel/helper/http/helper_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// The limit itself counts as full: a file of exactly kHelperLogMaxBytes moves to the .1 backup
// during open, before any line is written.
TEST(HelperLogTest, LogAtTheLimitIsRotatedAtOpen) {
  testing_support::TempDir dir;
  const fs::path path = dir / "logs" / "helper.log";
  writeFile(path, std::string(kHelperLogMaxBytes, 'x'));
  auto log = HelperLog::open(path.string(), kHelperLogMaxBytes, kHelperLogBackups, false);
  ASSERT_TRUE(log.ok()) << log.error().message();
  // The size query throws when the file is missing, so this also proves that open leaves a fresh,
  // empty log at the path after moving the full one away.
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(fs::file_size(path.string() + ".1"), static_cast<uintmax_t>(kHelperLogMaxBytes));

  // One byte under the limit is kept as it is.
  writeFile(dir / "other.log", std::string(kHelperLogMaxBytes - 1, 'x'));
  auto other = HelperLog::open((dir / "other.log").string(), kHelperLogMaxBytes, kHelperLogBackups, false);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(fs::exists(dir / "other.log.1"));
}

TEST(HelperLogTest, NeverMoreThanThreeFiles) {
  testing_support::TempDir dir;
  const fs::path path = dir / "helper.log";
  // With a limit of 100 bytes, a single line below is over the limit by its 100 x characters
  // alone, so each logf call ends in a rotation.
  auto log = HelperLog::open(path.string(), 100, kHelperLogBackups, false);
  ASSERT_TRUE(log.ok());
  // Six rotations with two backups: generation 5 ends in .1 and generation 4 in .2, while
  // generations 0 to 3 have been pushed out.
  for (int generation = 0; generation < 6; ++generation) {
    (*log)->logf("generation " + std::to_string(generation) + " " + std::string(100, 'x'));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"helper.log", "helper.log.1", "helper.log.2"}));
  EXPECT_EQ(fs::file_size(path), 0u);  // the last write filled a file, which was rotated at once
  EXPECT_NE(readFile(path.string() + ".1").find("generation 5 "), std::string::npos);
  EXPECT_NE(readFile(path.string() + ".2").find("generation 4 "), std::string::npos);
}

TEST(HelperLogTest, FolderIsCreatedPrivate) {
  testing_support::TempDir dir;
  const fs::path path = dir / "a" / "b" / "helper.log";
  auto log = HelperLog::open(path.string(), kHelperLogMaxBytes, kHelperLogBackups, false);
  ASSERT_TRUE(log.ok());
  struct stat st{};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. Only the innermost folder, b, is
  // checked here.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HelperLogTest, PathFromTheEnvironment) {
  testing_support::TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("PELMO_HELPER_LOG", (dir / "x.log").c_str(), 1);
  EXPECT_EQ(*helperLogPath(), (dir / "x.log").string());
  // A variable that is set but empty counts as unset, so the path falls back to the folder under
  // XDG_STATE_HOME.
  setenv("PELMO_HELPER_LOG", "", 1);
  EXPECT_EQ(*helperLogPath(), (dir / "state" / "Pelmo" / "helper.log").string());
}

TEST(HelperLogTest, TimestampHasMillisecondsAndZone) {
  // A time_t holds whole seconds, so the 42 milliseconds are added separately; they must come out
  // zero-padded as .042.
  auto t = std::chrono::system_clock::from_time_t(1772370309) + 42ms;
  setenv("TZ", "UTC", 1);
  // The C library may keep using the zone it read earlier, so tzset must follow each change of TZ.
  tzset();
  EXPECT_EQ(helperLogTimestamp(t), "2026-03-01T13:05:09.042Z");
  // POSIX zone strings count hours west of Greenwich as positive, so CET-1 lies one hour ahead of
  // UTC: 13:05:09 becomes 14:05:09 with +01:00.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(helperLogTimestamp(t), "2026-03-01T14:05:09.042+01:00");
  unsetenv("TZ");
  tzset();
}

TEST(HelperLogTest, QuietRule) {
  struct Case {
    std::string method, path;
    int status;
    std::chrono::milliseconds took;
    bool quiet;
  };
  // The rows vary one condition at a time around a quiet request: 999ms is still quiet and 1200ms
  // is not, 304 is quiet and 400 is not, and a HEAD or a GET of a path that is not polled gets its
  // line however fast it is.
  const Case cases[] = {
      {"GET", "/status", 200, 40ms, true},      {"GET", "/status", 400, 40ms, false},
      {"GET", "/status", 200, 1200ms, false},   {"GET", "/status", 200, 999ms, true},
      {"POST", "/checkpoint", 200, 1ms, false}, {"GET", "/health", 304, 1ms, true},
      {"GET", "/detect-project", 200, 1ms, false}, {"HEAD", "/health", 200, 1ms, false},
      {"GET", "/cloud/status", 200, 1ms, true}, {"GET", "/updates/status", 200, 1ms, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isQuietHelperRequest(c.method, c.path, c.status, c.took), c.quiet) << c.method << " " << c.path;
  }
}

TEST(HelperLogTest, RequestLines) {
  testing_support::TempDir dir;
  auto log = HelperLog::open((dir / "helper.log").string(), kHelperLogMaxBytes, kHelperLogBackups, false);
  ASSERT_TRUE(log.ok());
  // A hand-driven clock: the handler moves it forward by the wanted duration, so the logged
  // milliseconds are exact and nothing sleeps.
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds takes{0};
  int status = 0;
  std::string body;
  auto chain = logHelperRequestsTo(
      **log,
      [&](HelperRequest&, HelperReply& reply) {
        now += takes;
        // Status 0 stands for a handler that sets none and only writes a body; its line must then
        // show 200.
        if (status != 0) reply.writeStatus(status);
        // A second status after the first must not change the line: the request is expected as
        // 201, not 500.
        if (status == 201) reply.writeStatus(500);
        if (!body.empty()) reply.write(body);
      },
      [&] { return now; });
  auto send = [&](std::string method, std::string target, int s, std::chrono::milliseconds t, std::string b = "") {
    HelperRequest request;
    request.method = std::move(method);
    // Without a question mark find returns npos and substr keeps the whole target. With one, the
    // query is cut off, so /history is logged without its projectRoot.
    request.path = target.substr(0, target.find('?'));
    status = s;
    takes = t;
    body = std::move(b);
    HelperReply reply;
    chain(request, reply);
  };
  send("GET", "/status", 200, 40ms);
  send("GET", "/status", 400, 40ms);
  send("GET", "/history?projectRoot=x", 200, 1200ms);
  send("POST", "/checkpoint", 0, 3ms, "{}");
  send("POST", "/checkpoint", 201, 0ms);
  (*log)->close();
  std::string text = readFile(dir / "helper.log");
  // Group 2 is the text after the stamp and its blank. The stamp is matched only by shape, since
  // the injected clock is a steady one and gives no calendar time.
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) (.*)\n)");
  std::vector<std::string> rest;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    rest.push_back((*it)[2]);
  }
  // Five requests leave four lines: the first, a 40ms GET of /status with 200, is quiet, while the
  // same poll with 400 is logged.
  EXPECT_EQ(rest, (std::vector<std::string>{"GET /status 400 40ms", "GET /history 200 1200ms",
                                            "POST /checkpoint 200 3ms", "POST /checkpoint 201 0ms"}));
}

}  // namespace
}  // namespace tamsel
