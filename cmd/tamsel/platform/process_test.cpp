#include "cmd/tamsel/platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

namespace tamsel::platform {
namespace {

TEST(RunProgram, FeedsInputAndCollectsBothStreams) {
  auto run = runProgram("/bin/sh", {"-c", "read line; echo out:$line; echo err >&2; exit 3"}, "hello\n");
  EXPECT_EQ(run.output, "out:hello\nerr\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.error.message(), "exit status 3");
  EXPECT_FALSE(runProgram("/bin/true", {}).error);
}

TEST(RunProgram, RefusesRelativeAndMissingPrograms) {
  EXPECT_TRUE(runProgram("sh", {"-c", "true"}).error);
  EXPECT_TRUE(runProgram("/nonexistent/tool", {}).error);
}

TEST(RunProgram, EndsWithTheProgramWhileAChildHoldsTheOutput) {
  auto started = std::chrono::steady_clock::now();
  auto run = runProgram("/bin/sh", {"-c", "sleep 30 & echo done"});
  EXPECT_FALSE(run.error);
  // The child holds the output for 30 s: ending far inside that is the behaviour.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(RunProgram, CancellationKillsTheProgram) {
  testing_support::TempDir dir;
  const std::string marker = (dir / "started").string();
  store::Context ctx = store::Context::WithCancel();
  // Cancelled once the program runs, however late a busy machine starts it.
  std::thread canceller([&] {
    testing_support::waitUntil([&] { return std::filesystem::exists(marker); });
    ctx.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto run = runProgram("/bin/sh", {"-c", "touch \"$0\" && exec sleep 60", marker}, {}, ctx);
  canceller.join();
  EXPECT_TRUE(std::filesystem::exists(marker)) << run.output;
  EXPECT_TRUE(run.error.is(store::kContextCanceled));
  // The program would run for a minute: ending far inside it is the kill.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tamsel::platform
