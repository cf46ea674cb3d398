// Ending the plug-in's thread pools without leaving a thread behind the plug-in's code.
//
// The plug-in's process-wide objects own thread pools and stop them from the host-shutdown
// registry. When the host terminates, the process is ending: a pool whose jobs outlive the stop
// budget may simply be abandoned. When only the module is unloaded (the host keeps running and
// may unmap our code), an abandoned pool thread would wake up in unmapped code and take the host
// down. So at a module unload a pool is joined; if its jobs still run when the budget is spent
// (a job that ignores its stop signal), the module is first pinned in memory and only then is
// the pool abandoned. Every owner of plug-in threads ends them through `corvalenEndThreadPool`,
// or calls `corvalenKeepModuleLoaded` before it leaves any thread of its own running.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Milliseconds of a monotonic clock; tests inject their own.
using CorvalenMillisecondClock = std::function<double()>;
double corvalenMillisecondCounter();

// Drops every job of the pool that has not started and tells every running job to stop (the
// signal the helper transport watches), without waiting.
void corvalenInterruptThreadPool(juce::ThreadPool& pool);

enum class CorvalenPoolEnd { joined, abandoned };

// Waits for the pool's running jobs until `deadlineMs` of `clock`. When they all ended the pool
// is destroyed and its threads joined. Otherwise the pool is released without being destroyed;
// unless the host is terminating, the module is pinned in memory first. A null pool is joined.
CorvalenPoolEnd corvalenEndThreadPool(std::unique_ptr<juce::ThreadPool> pool, double deadlineMs,
                                      const CorvalenMillisecondClock& clock);

// Keeps the plug-in's binary mapped for the rest of the process, so threads still running its
// code survive the host's unloading of the module. Safe to call more than once.
void corvalenKeepModuleLoaded();
// Whether corvalenKeepModuleLoaded has pinned the module in this process.
bool corvalenModuleIsKeptLoaded();
