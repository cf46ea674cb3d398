/*
 * Adds up the CPU time that this process and all it starts use between begin and end, from the
 * stat files under /proc. Each sample walks the process tree down from the host and stores the
 * latest tick counts in maps shared under the mutex. begin clears the maps, samples and notes the
 * baselines; a background thread then samples repeatedly so that processes which end within the
 * span are still seen; end samples once more and takes the differences. The cost of sampling is
 * measured and taken out of the result.
 */
#include "plugin/testhost/ProcessTreeCpu.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

namespace pelmo::testhost {
namespace {

// One stat file's values, for a process or, with a thread id in pid, for a thread. Times are in
// clock ticks.
struct Stat {
  int pid = 0;
  int parent = 0;
  std::string name;
  unsigned long long start = 0;
  long long own = 0;       // utime + stime
  long long children = 0;  // cutime + cstime: the reaped children's whole times
};

bool readStat(const std::string& path, int pid, Stat& stat) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const auto got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  // A process can end between the folder listing and this read; it is then left out of the sample.
  if (got <= 0) return false;
  const std::string text(buffer, static_cast<size_t>(got));
  // The name may hold blanks and parentheses: it ends at the last ')'.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  stat.pid = pid;
  stat.name = text.substr(open + 1, close - open - 1);
  // After the name: state is field 0, the parent 1, utime 11, stime 12, cutime 13, cstime 14,
  // start time 19.
  std::vector<std::string> fields;
  // Skips the ')' and the blank after it, so the state letter becomes field 0.
  size_t at = close + 2;
  while (at < text.size() && fields.size() < 20) {
    const auto next = text.find(' ', at);
    fields.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  if (fields.size() < 20) return false;
  stat.parent = std::atoi(fields[1].c_str());
  stat.own = std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
  stat.children = std::atoll(fields[13].c_str()) + std::atoll(fields[14].c_str());
  stat.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

std::vector<Stat> readAllStats() {
  std::vector<Stat> stats;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return stats;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    Stat stat;
    if (readStat("/proc/" + std::to_string(pid) + "/stat", static_cast<int>(pid), stat)) stats.push_back(std::move(stat));
  }
  ::closedir(folder);
  return stats;
}

// The threads of this process.
std::vector<Stat> readThreadStats() {
  std::vector<Stat> stats;
  DIR* folder = ::opendir("/proc/self/task");
  if (folder == nullptr) return stats;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (tid <= 0 || *end != '\0') continue;
    Stat stat;
    if (readStat(std::string("/proc/self/task/") + entry->d_name + "/stat", static_cast<int>(tid), stat))
      stats.push_back(std::move(stat));
  }
  ::closedir(folder);
  return stats;
}

double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// As subreaper this process inherits descendants whose own parent ends, instead of init, so they
// stay below the host in the tree.
ProcessTreeCpu::ProcessTreeCpu() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sampler = std::thread([this] { run(); });
}

ProcessTreeCpu::~ProcessTreeCpu() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  sampler.join();
}

void ProcessTreeCpu::run() {
  // Read here because gettid names the calling thread; end uses it to leave the sampler out of the
  // thread list.
  samplerTid = static_cast<int>(::gettid());
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    wake.wait_for(lock, std::chrono::milliseconds(kSampleMs));
    if (stopping || !measuring) continue;
    // sample locks this mutex itself, so holding it here would deadlock; it also keeps begin and
    // end from waiting while /proc is read.
    lock.unlock();
    sample();
    lock.lock();
  }
}

void ProcessTreeCpu::sample() {
  const double started = threadSeconds();
  const auto stats = readAllStats();
  const auto threadStats = readThreadStats();
  // These pointers, and those in tree, point into stats, which must not change size until the
  // sample is done.
  std::map<int, std::vector<const Stat*>> below;
  for (const auto& stat : stats) below[stat.parent].push_back(&stat);
  // A pid can be reused, so a process is known by its pid and start time together.
  std::set<Key> present;
  std::vector<const Stat*> tree;
  std::vector<int> queue{static_cast<int>(::getpid())};
  for (const auto& stat : stats) {
    if (stat.pid == queue.front()) tree.push_back(&stat);
  }
  // The queue grows while it is walked, so children, grandchildren and deeper levels are all
  // reached.
  for (size_t i = 0; i < queue.size(); ++i) {
    for (const Stat* child : below[queue[i]]) {
      tree.push_back(child);
      queue.push_back(child->pid);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& stat : stats) present.insert({stat.pid, stat.start});
    // New below the host: taken from its start, so all it used since then counts (a process that
    // was there at the span's start is tracked from then on).
    for (const Stat* stat : tree) tracked.try_emplace({stat->pid, stat->start}, Tracked{stat->pid, stat->parent, stat->name});
    // Goes through all processes, not just the tree, so one that was tracked earlier is still
    // updated if it has since moved out from below the host.
    for (const auto& stat : stats) {
      const auto found = tracked.find({stat.pid, stat.start});
      if (found == tracked.end()) continue;
      found->second.parent = stat.parent;
      found->second.own = stat.own;
      found->second.children = stat.children;
    }
    // An ended process keeps the counts and parent of its last sample, which end needs.
    for (auto& [key, process] : tracked) {
      if (present.count(key) == 0) process.ended = true;
    }
    for (const auto& stat : threadStats) {
      auto& thread = threads[stat.pid];
      thread.name = stat.name;
      thread.ticks = stat.own;
    }
  }
  samplerSeconds = samplerSeconds.load() + (threadSeconds() - started);
}

// The order matters: the maps are emptied first, then a sample fills them, and only then are the
// counts copied as baselines.
void ProcessTreeCpu::begin() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tracked.clear();
    threads.clear();
    measuring = true;
  }
  sample();
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [key, process] : tracked) {
    process.ownAtBegin = process.own;
    process.childrenAtBegin = process.children;
  }
  for (auto& [tid, thread] : threads) {
    thread.ticksAtBegin = thread.ticks;
    thread.atBegin = true;
  }
  samplerSecondsAtBegin = samplerSeconds.load();
}

ProcessTreeCpu::Span ProcessTreeCpu::end() {
  sample();
  std::lock_guard<std::mutex> lock(mutex);
  measuring = false;
  // Ticks per second: at 100, a count of 250 is 2.5 s.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::set<int> trackedPids;
  for (const auto& [key, process] : tracked) trackedPids.insert(process.pid);
  long long ticks = 0;
  Span span;
  // Say a child had 10 ticks at begin, 45 at its last sample and 50 when reaped. It adds 35 and
  // then takes off 45, while its parent's children's time gains 50: 40 in all, which is 50 - 10.
  // With an untracked parent no such gain is counted, so nothing is taken off.
  for (const auto& [key, process] : tracked) {
    const long long own = process.own - process.ownAtBegin;
    ticks += own + (process.children - process.childrenAtBegin);
    // An ended process's whole time went into its reaper's children's times: its part up to the
    // last sample (counted above) must not be counted twice.
    if (process.ended && trackedPids.count(process.parent) != 0) ticks -= process.own + process.children;
    span.processes.push_back({process.pid, process.name, static_cast<double>(own) / tick, process.ended});
  }
  const double sampling = samplerSeconds.load() - samplerSecondsAtBegin;
  span.seconds = static_cast<double>(ticks) / tick - sampling;
  // Sampling runs on threads of the host, so its entry is lowered by the same amount as the total.
  for (auto& process : span.processes) {
    if (process.pid == static_cast<int>(::getpid())) process.seconds -= sampling;
  }
  for (const auto& [tid, thread] : threads) {
    if (tid == samplerTid.load()) continue;
    // A thread started in the span counts from its start.
    const long long used = thread.ticks - (thread.atBegin ? thread.ticksAtBegin : 0);
    span.hostThreads.push_back({tid, thread.name, static_cast<double>(used) / tick});
  }
  // Puts the busiest thread first.
  std::sort(span.hostThreads.begin(), span.hostThreads.end(),
            [](const Thread& a, const Thread& b) { return a.seconds > b.seconds; });
  return span;
}

}  // namespace pelmo::testhost
