// A DAW's worker threads starting programs while the plug-in's windows open: short-lived threads
// of the test host, one after another, each forking a child that runs /bin/sleep and then ending.
// Making a window's web view takes milliseconds, so besides one every 200 ms, one more forks as
// soon as a view is being made, when the module tells.
// Each child reports, before its exec, the death signal and SIGTERM action it was forked with, so
// a child that a fork handler changed is seen whether or not it was killed yet.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmo::testhost {

class HostThreadForks {
 public:
  // viewBeingMade: whether the module is making a web view now (any thread); may be empty.
  explicit HostThreadForks(std::function<bool()> viewBeingMade = {});
  // Stops forking and ends every child still running.
  ~HostThreadForks();
  HostThreadForks(const HostThreadForks&) = delete;
  HostThreadForks& operator=(const HostThreadForks&) = delete;

  struct Outcome {
    int forked = 0;
    int changed = 0;  // children forked with a death signal or a SIGTERM handler
    int killed = 0;   // children gone by SIGKILL while their program still had to run
    std::string problem;  // empty when no fork or report failed
  };
  // Stops forking, then takes every child's report and how it runs now.
  Outcome finish();

 private:
  struct Child {
    pid_t pid = 0;
    int report = -1;  // read end of the pipe the child writes its report into
  };
  void forkOne();

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Child> children;
  std::string problem;
  std::thread forker;
};

}  // namespace pelmo::testhost
