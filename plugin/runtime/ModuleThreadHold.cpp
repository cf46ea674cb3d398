#include "plugin/runtime/ModuleThreadHold.h"

#include <pthread.h>

#include <cerrno>
#include <new>

namespace {

// Its destructor is registered with the C library on the first use in a thread, which ties the
// thread's exit to this module (see the header). Only a destructor of our own is registered: it
// must stay user-provided even though it has nothing to do.
struct ThreadHold {
  bool held = false;
  ~ThreadHold() {}  // NOLINT(modernize-use-equals-default): "= default" would be trivial
};

thread_local ThreadHold threadHold;

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

void* startHeld(void* start) {
  corvalenHoldModuleForThisThread();
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  return copy.routine(copy.argument);
}

}  // namespace

void corvalenHoldModuleForThisThread() {
  if (threadHold.held) return;
  threadHold.held = true;
}

#if defined(__linux__)
// The module is linked with --wrap=pthread_create: every thread its code starts (JUCE's threads
// included) comes through here, and the real call is __real_pthread_create.
extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                                     void* argument);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                                     void* argument) {
  auto* start = new (std::nothrow) ThreadStart{routine, argument};
  if (start == nullptr) return EAGAIN;
  const int result = __real_pthread_create(thread, attributes, &startHeld, start);
  if (result != 0) delete start;
  return result;
}
#endif
