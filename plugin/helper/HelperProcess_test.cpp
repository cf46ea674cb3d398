#include "plugin/helper/HelperProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "internal/testing/blocked_thread.h"
#include "plugin/testing/DeadChildren.h"
#include "plugin/testing/WaitUntil.h"

namespace {

juce::StringArray entriesOf(const juce::String& folder) {
  juce::StringArray names;
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder), false, "*",
                                                         juce::File::findFilesAndDirectories)) {
    names.add(entry.getFile().getFileName());
  }
  names.sort(false);
  return names;
}

juce::StringArray commandLineOf(pid_t pid) {
  juce::MemoryBlock bytes;
  juce::FileInputStream in(juce::File("/proc/" + juce::String(pid) + "/cmdline"));
  in.readIntoMemoryBlock(bytes);
  juce::StringArray arguments;
  const auto* text = static_cast<const char*>(bytes.getData());
  for (size_t start = 0; start < bytes.getSize();) {
    const size_t length = ::strnlen(text + start, bytes.getSize() - start);
    arguments.add(juce::String::fromUTF8(text + start, static_cast<int>(length)));
    start += length + 1;
  }
  return arguments;
}

bool waitUntilCollected(pid_t pid) {
  auto& reaper = CorvalenChildReaper::shared();
  return pelmo_testing::waitUntil([&] {
    std::lock_guard<std::mutex> lock(reaper.mutex);
    for (const auto& child : reaper.children) {
      if (child->pid == pid) return false;
    }
    return true;
  });
}

TEST(HelperProcessTest, ChildInheritsOnlyTheNullStandardDescriptors) {
  // A descriptor the host left inheritable (a project file, say) must not reach the child.
  juce::TemporaryFile hostFile;
  ASSERT_TRUE(hostFile.getFile().create());
  const int leaked = ::open(hostFile.getFile().getFullPathName().toRawUTF8(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto child = corvalenSpawnProcess({"/bin/sleep", "60"});
  ::close(leaked);
  ASSERT_NE(child, nullptr);
  // Past the exec: until then the child is a copy of this process with its descriptors.
  const pid_t started = child->pid();
  pelmo_testing::waitUntil([&] { return commandLineOf(started)[0] == "/bin/sleep"; });
  ASSERT_EQ(commandLineOf(started)[0], "/bin/sleep");
  const auto fdFolder = "/proc/" + juce::String(child->pid()) + "/fd";
  // The program's own start-up may open a file for a moment (the C library's locale archive),
  // so read until the list holds still: an inherited descriptor stays for the child's life.
  const juce::String expected = "0=/dev/null,1=/dev/null,2=/dev/null";
  juce::String listed;
  for (int waited = 0; waited < 20000; waited += 5) {
    juce::StringArray targets;
    for (const auto& fd : entriesOf(fdFolder)) {
      targets.add(fd + "=" + juce::File(fdFolder + "/" + fd).getLinkedTarget().getFullPathName());
    }
    listed = targets.joinIntoString(",");
    if (listed == expected || listed.contains(hostFile.getFile().getFullPathName())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(listed, expected);
  const pid_t pid = child->pid();
  child.reset();  // dropping the handle neither kills nor waits
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(waitUntilCollected(pid)) << "the reaper collects an exited child";
}

TEST(HelperProcessTest, TheReaperSleepsWhileItsChildRunsAndCollectsItWhenItExits) {
  auto& reaper = CorvalenChildReaper::shared();
  const int before = reaper.workerRounds.load();
  auto child = corvalenSpawnProcess({"/bin/sleep", "60"});
  ASSERT_NE(child, nullptr);
  const pid_t pid = child->pid();
  // The new child woke the reaper, which looked at it and went back to sleep: without a deadline
  // (it looked every 100 ms before), until the child's exit or a new child wakes it.
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return reaper.workerRounds.load() > before; }));
  const pid_t worker = testing_support::threadNamed("Pelmo reaper");
  ASSERT_NE(worker, 0) << "no reaper thread";
  ASSERT_TRUE(testing_support::waitUntilIdle(worker)) << "the reaper keeps looking while its child runs";
  const int asleep = reaper.workerRounds.load();
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(waitUntilCollected(pid)) << "the child's exit wakes the reaper";
  EXPECT_GT(reaper.workerRounds.load(), asleep);
}

TEST(HelperProcessTest, NothingStartsWithoutArgumentsOrProgram) {
  EXPECT_EQ(corvalenSpawnProcess({}), nullptr);
  EXPECT_EQ(corvalenSpawnProcess({"/nonexistent/tamsel"}), nullptr);
}

int parentOf(pid_t pid) {
  const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
  const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
  return fields.size() > 1 ? fields[1].getIntValue() : 0;
}

// What a start of the helper may leave behind: the shell that starts it, or the helper itself.
juce::StringArray deadChildrenOfTheStart() {
  juce::StringArray found;
  for (const auto& child : pelmo_testing::deadChildren()) {
    if (child.endsWith(" sh") || child.endsWith(" tamsel")) found.add(child);
  }
  return found;
}

TEST(HelperProcessTest, HelperIsStartedWithTheLaunchContractAndNeverAsAChildOfTheHost) {
  juce::TemporaryFile folder;
  ASSERT_TRUE(folder.getFile().createDirectory());
  const auto helper = folder.getFile().getChildFile("tamsel");
  ASSERT_TRUE(helper.replaceWithText("#!/bin/sh\nsleep 30\n", false, false, "\n"));
  ASSERT_TRUE(helper.setExecutePermission(true));

  EXPECT_FALSE(corvalenLaunchHelper(folder.getFile().getChildFile("absent")));
  const auto unrunnable = folder.getFile().getChildFile("unrunnable");
  ASSERT_TRUE(unrunnable.replaceWithText("#!/bin/sh\nsleep 30\n", false, false, "\n"));
  EXPECT_FALSE(corvalenLaunchHelper(unrunnable)) << "a file that cannot run starts nothing";
  ASSERT_TRUE(corvalenLaunchHelper(helper));
  const auto launched = corvalenLaunchedHelperIds();
  ASSERT_FALSE(launched.empty());
  const auto pid = static_cast<pid_t>(launched.back());
  // The shell that runs the script shows the argument vector after its own name. Until the
  // child's exec has finished its command line reads as the parent's or as nothing, so wait for it.
  juce::StringArray arguments;
  pelmo_testing::waitUntil([&] {
    arguments = commandLineOf(pid);
    return arguments.joinIntoString(" ").contains(helper.getFullPathName());
  });
  ASSERT_GE(arguments.size(), 4);
  EXPECT_EQ(arguments.joinIntoString(" ").fromFirstOccurrenceOf(helper.getFullPathName(), true, false),
            helper.getFullPathName() + " helper --addr 127.0.0.1:47831");
  // The helper outlives the host's windows, instances and module: the host, which collects no
  // child it did not start, must not be its parent, and the shell that started it is gone.
  EXPECT_NE(parentOf(pid), static_cast<int>(::getpid()));
  EXPECT_EQ(deadChildrenOfTheStart(), juce::StringArray());

  const auto stop = corvalenStopLaunchedHelpers(2000);
  EXPECT_EQ(stop.asked, 1);
  EXPECT_TRUE(stop.allEnded);
  EXPECT_TRUE(corvalenLaunchedHelperIds().empty());
  EXPECT_EQ(deadChildrenOfTheStart(), juce::StringArray());
  folder.getFile().deleteRecursively();
}

}  // namespace
