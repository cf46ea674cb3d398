#include "plugin/runtime/PoolThreadWait.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstring>

namespace pelmo {
namespace {

std::atomic<int> idleWaits{0};

// JUCE's pool thread waits this long when it found no job; the check allows for the time between
// its start of the wait and this look at it.
constexpr long long kIdleWaitNs = 500'000'000;
constexpr long long kIdleWaitSlackNs = 250'000'000;

}  // namespace

int idlePoolThreadWaits() { return idleWaits.load(); }

bool isIdlePoolThreadWait(clockid_t clock, const timespec* until) {
  if (until == nullptr) return false;
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return false;
  const long long left = (static_cast<long long>(until->tv_sec) - now.tv_sec) * 1'000'000'000LL +
                         (static_cast<long long>(until->tv_nsec) - now.tv_nsec);
  if (left > kIdleWaitNs || left < kIdleWaitNs - kIdleWaitSlackNs) return false;
  // The system's name first: asking JUCE for the current thread keeps a record for any thread.
  char name[16] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || std::strcmp(name, "Pool") != 0) return false;
  auto* thread = juce::Thread::getCurrentThread();
  if (thread == nullptr || thread->getThreadName() != "Pool" || juce::ThreadPoolJob::getCurrentThreadPoolJob() != nullptr)
    return false;
  idleWaits.fetch_add(1);
  return true;
}

}  // namespace pelmo

#if defined(__linux__)
extern "C" int __real_pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                             const timespec* until);

// The pool thread's wait ends when a job is added or the pool stops (both signal it); its caller
// checks its event again after any return, so waiting without the limit changes nothing else.
extern "C" int __wrap_pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                             const timespec* until) {
  if (pelmo::isIdlePoolThreadWait(clock, until)) return ::pthread_cond_wait(condition, mutex);
  return __real_pthread_cond_clockwait(condition, mutex, clock, until);
}
#endif
