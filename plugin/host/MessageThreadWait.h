// Keeps JUCE 7's Linux plug-in message thread from spinning.
//
// With no host run loop to drive it, the module's message thread polls its descriptors (the
// message queue's socket, the X connection) with a zero time-out and sleeps 1 ms when nothing is
// ready: a thousand wake-ups a second for as long as the module is loaded, window or not. The
// calls to nanosleep of the module are wrapped (plugin/CMakeLists.txt, MessageThreadWaitWrap.cpp):
// that thread's 1 ms sleep waits on the same descriptors instead, so a posted message, a timer's
// callback, an X event or the thread being told to stop wakes it, and nothing else does. The wait
// lasts kMessageThreadWaitMs at most, so a descriptor added meanwhile by another thread is noticed
// within that time (JUCE's own notice of such a change comes through a listener list it does not
// guard, which this thread would have to touch on every wait while the host's thread may add to
// it). Every other sleep passes unchanged.
#pragma once

#include <juce_events/juce_events.h>
#include <time.h>

namespace pelmo {

constexpr int kMessageThreadWaitMs = 1000;

// The thread the wait applies to: JUCE's plug-in message thread, by its name, while it is the
// message thread.
bool onPluginMessageThread();

// The number of waits done in place of a 1 ms sleep (for tests).
int messageThreadWaits();
// The number of those waits the thread's stop signal ended (for tests).
int messageThreadStopWakes();

// On that thread, a sleep of exactly 1 ms waits for its descriptors instead: true when it did.
bool waitOnPluginMessageThread(const timespec* request);

}  // namespace pelmo
