#include "plugin/web/WebViewChildFork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "internal/testing/fork_child.h"
#include "plugin/testing/WaitUntil.h"

namespace {

// Forks a child that reports ready and then waits for signals, sends it SIGTERM and returns how
// it ended (the status of waitpid).
int endForkedChildWithTerm() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = testing_support::forkChild();
  if (child == 0) {
    const char mark = pelmo::webViewChildEndsOnTerm() ? 'y' : 'n';
    (void)!::write(ready[1], &mark, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char mark = 0;
  const bool reported = ::read(ready[0], &mark, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  return reported ? status : -1;
}

// JUCE's view waits for its child to *exit* after SIGTERM (a child ended by the signal made the
// host loop for ever): a child forked while a view is made exits; other children of the host keep
// the default end.
TEST(WebViewChildForkTest, OnlyTheViewsChildExitsOnTerm) {
  const struct {
    bool makingView;
    bool exits;
  } cases[] = {{false, false}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    int status = 0;
    if (c.makingView) {
      const pelmo::WebViewChildFork childFork;
      status = endForkedChildWithTerm();
    } else {
      status = endForkedChildWithTerm();
    }
    ASSERT_NE(status, -1);
    EXPECT_EQ(WIFEXITED(status), c.exits) << "making a view: " << c.makingView;
    if (c.exits) {
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
  }
  EXPECT_FALSE(pelmo::webViewChildEndsOnTerm()) << "the host itself keeps its handler";
}

// A host that dies never asks its view's child to quit; the child must not outlive it. The
// system ends the child when the thread that started it ends: a view made on a thread that then
// ends stands in for the host, and its child must be gone within a second.
TEST(WebViewChildForkTest, TheViewsChildEndsWithItsParent) {
  pid_t child = 0;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::thread maker([&child, &ready] {
    const pelmo::WebViewChildFork childFork;
    child = testing_support::forkChild();
    if (child == 0) {
      // Past the fork handler: the child has asked to end with this thread.
      (void)!::write(ready[1], "y", 1);
      for (;;) ::pause();
    }
    char mark = 0;
    (void)!::read(ready[0], &mark, 1);
  });
  maker.join();
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_GT(child, 0);
  int status = 0;
  pid_t ended = 0;
  pelmo_testing::waitUntil([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; });
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the view's child outlived its parent";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A DAW's or another plug-in's thread that starts a program while a window is being made: its
// child keeps the defaults (no death signal, the default end on SIGTERM) and outlives the thread
// that forked it. Only the thread making the view gets the changed child.
TEST(WebViewChildForkTest, AnotherThreadsChildIsLeftAlone) {
  const pelmo::WebViewChildFork childFork;
  const int forkedBefore = pelmo::webViewOthersForked();
  pid_t child = 0;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::thread host([&child, &ready] {
    child = testing_support::forkChild();
    if (child == 0) {
      int deathSignal = -1;
      ::prctl(PR_GET_PDEATHSIG, &deathSignal);
      const char mark = deathSignal == 0 && !pelmo::webViewChildEndsOnTerm() ? 'y' : 'n';
      (void)!::write(ready[1], &mark, 1);
      for (;;) ::pause();
    }
  });
  host.join();
  ::close(ready[1]);
  ASSERT_GT(child, 0);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(mark, 'y') << "the host's child was given the view's death signal or SIGTERM handler";
  EXPECT_EQ(pelmo::webViewOthersForked(), forkedBefore + 1);
  // The forking thread has ended: the child still runs, and ends by the default action.
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the host's child ended with the thread that forked it";
  ::kill(child, SIGTERM);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// JUCE's pipes and socketpairs (the view's, its message queue's) reach no program the host starts:
// the code's pipe and socketpair make them close-on-exec, while a view is made and at any other time.
TEST(WebViewChildForkTest, PipesAndSocketpairsAreClosedOnExec) {
  const auto closedOnExec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  for (const bool makingView : {false, true}) {
    const auto childFork = makingView ? std::make_unique<pelmo::WebViewChildFork>() : nullptr;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int pairEnds[2];
    ASSERT_EQ(::socketpair(AF_LOCAL, SOCK_STREAM, 0, pairEnds), 0);
    for (const int fd : {pipeEnds[0], pipeEnds[1], pairEnds[0], pairEnds[1]}) {
      EXPECT_TRUE(closedOnExec(fd)) << "making a view: " << makingView;
      ::close(fd);
    }
  }
}

}  // namespace
