// Keeping the module mapped while any thread it started still runs its code.
//
// JUCE starts its threads detached. Stopping a juce::Thread (and so a juce::ThreadPool) returns
// as soon as the thread has left run(), while the thread still executes the module's code on its
// way out: the rest of JUCE's thread entry and the returns into the C library. A host that unloads
// the module in that moment (right after the last window closed, while the helper launch that the
// window started has just ended) lets that thread return into unmapped code and crashes. A thread
// that was never stopped would crash the same way later.
//
// So every thread started by the module's code (the module is linked with pthread_create wrapped,
// see plugin/CMakeLists.txt) first takes a thread-local object whose destructor the C library
// runs only after the thread's start routine has returned. The C library counts such destructors
// per module and leaves a module with pending ones mapped at dlclose: a module whose threads have
// all ended is unloaded as before; one with a thread still on its way out stays mapped for the
// rest of the process instead of crashing it.
#pragma once

// Makes the calling thread hold the module until it exits. Repeats on one thread do nothing.
void corvalenHoldModuleForThisThread();
