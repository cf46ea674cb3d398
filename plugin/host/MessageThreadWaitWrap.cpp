// The module's nanosleep (plugin/CMakeLists.txt links the module with it wrapped): the plug-in
// message thread's 1 ms sleep waits instead (MessageThreadWait.h). Apart from MessageThreadWait.cpp
// so that programs linking the plug-in's code without the wrap never take it in.
#include <time.h>

#include "plugin/host/MessageThreadWait.h"

#if defined(__linux__)
extern "C" int __real_nanosleep(const timespec* request, timespec* remaining);

extern "C" int __wrap_nanosleep(const timespec* request, timespec* remaining) {
  if (pelmo::waitOnPluginMessageThread(request)) return 0;
  return __real_nanosleep(request, remaining);
}
#endif
