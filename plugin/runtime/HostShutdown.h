// The host-shutdown registry. The plug-in's process-wide objects own threads and outlive every
// plug-in instance, so no destructor stops them at the right moment. Each registers one stop
// callback here; the registry runs them when the host announces that it will terminate (once,
// then drops them) and when JUCE shuts its GUI layer down because the module is being released
// (keeping them, since the module may be used again). Every callback must be safe to repeat.
#pragma once

#include <functional>

void corvalenOnHostWillTerminate(std::function<void()> callback);
bool corvalenHostIsTerminating();
// Installs the module guard and the terminate observer when they are not installed; callers
// call it on every use of a process-wide object so a registry that fired at a module-level
// shutdown is armed again. Does nothing unless the calling thread is the message thread or holds
// the message manager's lock.
void armHooks();
void runShutdowns(bool hostIsTerminating);

// The host application's "will terminate" announcement. macOS posts a notification; on Linux
// the process's exit handlers stand in for it. Tests install a fake to post it themselves.
class CorvalenHostTerminateNotifier {
 public:
  virtual ~CorvalenHostTerminateNotifier() = default;
  // Calls the callback on the thread that announces termination, until remove() is called.
  virtual void install(std::function<void()> callback) = 0;
  virtual void remove() = 0;
};

// The platform's own notifier, created on first use and never destroyed: AppKit's notification on
// macOS (HostShutdown_mac.mm), the process's exit handlers elsewhere.
CorvalenHostTerminateNotifier& corvalenPlatformHostTerminateNotifier();

// The notifier the registry uses; null restores the platform's own. Not thread-safe: set it
// before the registry is first armed.
void corvalenSetHostTerminateNotifier(CorvalenHostTerminateNotifier* notifier);
