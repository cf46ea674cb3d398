// Restarting the DAW after an update: a small script in a process of its own asks the host to
// quit, waits until it has, and starts it again with the project. The plug-in is unloaded when
// the host quits, so the script finishes the job alone; while the host stays up, the editor's
// timer reaps the script without waiting (`pollRestart`) and reports how it ended.
//
// Script contract, on every platform: five arguments (host process id, application path, launch
// time as seconds since 1970 "%.6f", seconds to wait for the quit, document or empty) and the
// exit status 0 done, 10 wrong arguments or not the expected process, 11 quit refused,
// 12 deadline passed, 13 quit but did not come back. On Linux a sixth says how the host was
// asked to quit: "asked" (the plug-in asked its windows to close) or "signal", and a seventh,
// with "asked", names the file that tells the script the host has begun to exit (or is empty):
// an asked host is signalled only when it has begun to exit and lingers.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

#include "plugin/editor/EditorServices.h"

// The process-wide restart record, shared by every editor of the loaded module. Readers and
// writers hold `restartMutex`.
extern std::mutex restartMutex;
extern int restartChild;  // the running script's process id; -1 when none
extern juce::Result restartResult;

// Reaps a finished script without waiting and turns its exit into `restartResult`. The caller
// holds `restartMutex`.
void pollRestart();

// The document to reopen: the host's open set, nothing for an unsaved current document, else the
// newest ".als" or ".flp" directly inside `hostProjectFolder`. Always an absolute path ("~"
// expanded: the opener does not expand it) or empty.
juce::String corvalenRestartDocument(const CorvalenHostDocuments& host, const juce::String& hostProjectFolder);

// This platform's interpreter with its options and the script text, before the arguments.
juce::StringArray corvalenRestartInterpreter();

// The script's command line: the interpreter part, then the arguments.
juce::StringArray corvalenRestartCommand(const CorvalenHostIdentity& identity, const juce::String& document,
                                          int waitSeconds = 120, bool windowsAsked = false,
                                          const juce::String& exitingFile = {});

// Starts the script unless one runs, then asks the host's windows to close when it has any; the
// outcome, also kept in `restartResult` unless another restart was already running. With the
// windows asked, the script watches `exitingFile` (none when it is the default file). Message
// thread.
juce::Result corvalenStartHostRestart(const CorvalenHostProcess& host, CorvalenProcessSpawner& spawner,
                                      const juce::String& document, const juce::File& exitingFile = {});

// The host runs its exit handlers: while an asked restart runs, its script is told (the file it
// watches is created). Any thread; never waits for a lock.
void corvalenNoteHostExiting();
