// The DAW restart: how a finished script's exit becomes the text shown, and the Linux script's
// exit codes against real processes standing in for the host.
#include "plugin/editor/HostRestart.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/editor/ProcessStartTime.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/WaitUntil.h"

namespace {

class PosixSpawnerForTest final : public CorvalenProcessSpawner {
 public:
  CorvalenSpawnOutcome spawn(const juce::StringArray& arguments) override { return corvalenSpawnUnreaped(arguments); }
};

// A failed start ends the test at once: its -1 handed to kill() or waitpid() would reach every
// process this user may signal (the whole machine, as root), or any child.
int spawn(const juce::StringArray& arguments) {
  const auto outcome = corvalenSpawnUnreaped(arguments);
  if (outcome.processId < 1)
    throw std::runtime_error(("could not start " + arguments.joinIntoString(" ")).toStdString());
  return outcome.processId;
}

void killChild(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

// Waits for the process (the limit is for a broken build, not a measure of speed).
int waitExit(int pid, int timeoutMs = 60000) {
  int status = 0;
  if (pelmo_testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  killChild(pid);
  return -2;
}

CorvalenHostIdentity identityOf(int pid) {
  CorvalenHostIdentity identity;
  identity.processId = pid;
  identity.applicationPath = juce::File("/proc/" + juce::String(pid) + "/exe").getLinkedTarget().getFullPathName();
  identity.launchTimeSeconds = corvalenProcessStartTimeSeconds(pid).value_or(0);
  return identity;
}

// Waits until a just-spawned process runs `program` (its exec done): until then it is a copy of
// this one.
void waitForExec(int pid, const juce::String& program) {
  const auto exe = juce::File("/proc/" + juce::String(pid) + "/exe");
  pelmo_testing::waitUntil([&] { return exe.getLinkedTarget().getFileName() == program; });
  EXPECT_EQ(exe.getLinkedTarget().getFileName(), program);
}

// Starts a shell standing in for the host that sets its traps, then loops; returns once the traps
// are set (the shell leaves a marker then): a quit request sent before would find none.
int spawnTrappedHost(const juce::String& shell, const juce::String& traps) {
  const auto marker = juce::File::createTempFile("trapped");
  const int pid = spawn({shell, "-c", traps + "; : > '" + marker.getFullPathName() + "'; while :; do sleep 0.05; done"});
  pelmo_testing::waitUntil([&] { return marker.existsAsFile(); });
  EXPECT_TRUE(marker.existsAsFile()) << traps;
  marker.deleteFile();
  return pid;
}

TEST(HostRestartTest, AFinishedScriptsExitBecomesItsText) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 10", "The DAW restart could not be started. Please restart it manually or try again."},
      {"exit 11", "The DAW declined the quit request. Please try again."},
      {"exit 12", "The DAW stayed open. Finish or cancel its save dialog, then try Restart DAW again."},
      {"exit 13", "The DAW closed but could not reopen. Please open it again."},
      {"exit 3", "The DAW restart could not be started. Please restart it manually or try again."},
      {"kill -9 $$", "The DAW restart could not be completed. Please try again."},
  };
  for (const auto& c : cases) {
    std::lock_guard<std::mutex> lock(restartMutex);
    restartChild = spawn({"/bin/sh", "-c", c.script});
    int status = 0;
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(restartChild), nullptr, WEXITED | WNOWAIT), 0);
    pollRestart();
    EXPECT_EQ(restartChild, -1) << c.script;
    EXPECT_EQ(restartResult.getErrorMessage(), c.text) << c.script;
    (void)status;
  }
  std::lock_guard<std::mutex> lock(restartMutex);
  restartChild = spawn({"/bin/sh", "-c", "sleep 5"});
  const int running = restartChild;
  pollRestart();
  EXPECT_EQ(restartChild, running) << "a running script stays";
  killChild(running);
  waitExit(running);
  pollRestart();
  EXPECT_EQ(restartChild, -1);
}

TEST(HostRestartTest, TheScriptRefusesAnythingButTheExpectedHost) {
  const int host = spawn({"/bin/sleep", "30"});
  waitForExec(host, "sleep");
  auto identity = identityOf(host);
  ASSERT_TRUE(identity.applicationPath.isNotEmpty());

  auto run = [](const CorvalenHostIdentity& who, int waitSeconds) {
    return waitExit(spawn(corvalenRestartCommand(who, {}, waitSeconds)));
  };
  auto wrongExecutable = identity;
  wrongExecutable.applicationPath = "/usr/bin/true";
  EXPECT_EQ(run(wrongExecutable, 1), 10);
  auto wrongStart = identity;
  wrongStart.launchTimeSeconds += 5;
  EXPECT_EQ(run(wrongStart, 1), 10) << "a reused process id is never asked to quit";
  auto gone = identity;
  gone.processId = 999999;
  EXPECT_EQ(run(gone, 1), 10);
  auto fewer = corvalenRestartCommand(identity, {}, 1);
  fewer.remove(fewer.size() - 1);
  EXPECT_EQ(waitExit(spawn(fewer)), 10);
  EXPECT_EQ(::kill(host, 0), 0) << "the host was left alone";
  killChild(host);
  waitExit(host);
}

TEST(HostRestartTest, AHostThatIgnoresTheQuitRequestOutlastsTheDeadline) {
  const int host = spawnTrappedHost("/bin/sh", "trap '' TERM");
  const auto started = juce::Time::getMillisecondCounterHiRes();
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), {}, 1))), 12);
  const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
  EXPECT_GE(elapsed, 900.0);
  // It gives up after its 1 s deadline, not at some later end; the margin is for a loaded machine.
  EXPECT_LT(elapsed, 30000.0);
  killChild(host);
  waitExit(host);
}

// A folder with a copy of the shell standing in for the DAW (so it can vanish after it quits) and
// a "set" that the shell, started with it, runs: it leaves the file `reopened`.
struct FakeDaw {
  FakeDaw() {
    folder.createDirectory();
    EXPECT_TRUE(juce::File("/bin/sh").getLinkedTarget().copyFileTo(daw));
    EXPECT_TRUE(daw.setExecutePermission(true));
    document.replaceWithText("touch '" + reopened.getFullPathName() + "'\n", false, false, "\n");
  }
  ~FakeDaw() { folder.deleteRecursively(); }
  bool wasReopened() const {
    return pelmo_testing::waitUntil([&] { return reopened.existsAsFile(); });
  }
  const juce::File folder = juce::File::createTempFile("restart");
  const juce::File daw = folder.getChildFile("fake-daw");
  const juce::File reopened = folder.getChildFile("reopened");
  const juce::File document = folder.getChildFile("Song.als");
};

TEST(HostRestartTest, AHostThatQuitsIsStartedAgainOrReportedWhenItCannotBe) {
  const FakeDaw fake;
  const auto& folder = fake.folder;
  const auto& daw = fake.daw;
  int host = spawnTrappedHost(daw.getFullPathName(), "trap 'exit 0' TERM");
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), fake.document.getFullPathName(), 5))), 0);
  waitExit(host);
  EXPECT_TRUE(fake.wasReopened()) << "started again with the document";

  // Started again, it fails at once: it did not come back.
  const auto broken = folder.getChildFile("Broken.als");
  broken.replaceWithText("exit 3\n", false, false, "\n");
  host = spawnTrappedHost(daw.getFullPathName(), "trap 'exit 0' TERM");
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), broken.getFullPathName(), 5)), 30000), 13);
  waitExit(host);

  // Quits and removes itself: nothing can be started again.
  host = spawnTrappedHost(daw.getFullPathName(), "trap 'rm -f \"" + daw.getFullPathName() + "\"; exit 0' TERM");
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), {}, 5))), 13);
  waitExit(host);
}

// A host whose windows were asked to close and that stays (its save dialog cancelled, or still
// open) is never signalled: it outlasts the deadline untouched.
TEST(HostRestartTest, AnAskedHostThatStaysOpenIsNeverSignalled) {
  const auto marker = juce::File::createTempFile("signalled");
  const auto exiting = juce::File::createTempFile("exiting");
  const int host = spawnTrappedHost("/bin/sh", "trap ': > \"" + marker.getFullPathName() + "\"' TERM");
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), {}, 1, true, exiting.getFullPathName()))), 12);
  EXPECT_EQ(::kill(host, 0), 0) << "the host still runs";
  killChild(host);
  waitExit(host);
  EXPECT_FALSE(marker.existsAsFile()) << "the host was sent SIGTERM";
  marker.deleteFile();
}

// An asked host that has begun to exit (its exit handlers created the file) and lingers is sent
// SIGTERM, then started again once it has ended; the script leaves no file behind.
TEST(HostRestartTest, AnAskedHostThatLingersInItsExitIsSignalledAndStartedAgain) {
  const FakeDaw fake;
  const auto exiting = fake.folder.getChildFile("exiting");
  const int host = spawnTrappedHost(fake.daw.getFullPathName(), "trap 'exit 0' TERM");
  ASSERT_TRUE(exiting.create());
  EXPECT_EQ(waitExit(spawn(corvalenRestartCommand(identityOf(host), fake.document.getFullPathName(), 10, true,
                                                  exiting.getFullPathName())),
                     40000),
            0);
  waitExit(host);
  EXPECT_TRUE(fake.wasReopened()) << "started again with the document";
  EXPECT_FALSE(exiting.exists());
}

TEST(HostRestartTest, TheDocumentToReopenIsAnAbsoluteExistingSet) {
  pelmo_testing::FakeDocuments host;

  // A home folder of the test's own, holding the project folder.
  const auto home = juce::File::createTempFile("restart-home");
  ASSERT_TRUE(home.createDirectory());
  const juce::String savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
  const auto folder = home.getChildFile("Song Project");
  ASSERT_TRUE(folder.createDirectory());
  const auto older = folder.getChildFile("A.als"), newer = folder.getChildFile("B.flp");
  older.replaceWithText("a");
  newer.replaceWithText("b");
  older.setLastModificationTime(juce::Time(1000000000000));
  newer.setLastModificationTime(juce::Time(1500000000000));
  folder.getChildFile("C.txt").replaceWithText("c");

  EXPECT_EQ(corvalenRestartDocument(host, folder.getFullPathName()), newer.getFullPathName());
  EXPECT_EQ(corvalenRestartDocument(host, "relative/folder"), "");
  host.currentUnsaved = true;
  EXPECT_EQ(corvalenRestartDocument(host, folder.getFullPathName()), "") << "the DAW offers an unsaved set itself";
  host.currentUnsaved = false;
  host.openDocument = older.getFullPathName();
  EXPECT_EQ(corvalenRestartDocument(host, {}), older.getFullPathName());

  // A set written with "~" reaches the opener expanded: the opener does not expand it.
  host.openDocument = "~/Song Project/A.als";
  EXPECT_EQ(corvalenRestartDocument(host, {}), older.getFullPathName());
  host.openDocument = {};
  EXPECT_EQ(corvalenRestartDocument(host, "~/Song Project"), newer.getFullPathName());
  ::setenv("HOME", savedHome.toRawUTF8(), 1);
  home.deleteRecursively();
}

}  // namespace
