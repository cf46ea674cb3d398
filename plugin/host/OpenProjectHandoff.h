// The open-project handoff: when the helper opens a project in the DAW it leaves the file
// "ableton-open-handoff.json" naming the folder being left and the folder being opened, so the
// window that opens in that project can confirm its folder before the host is asked. The file is
// meant for that one window: a window of any other project leaves it alone, and so does the
// window of every instance made before the helper wrote it (the instance that asked, and any
// other instance of the folder left: its set is still open, so it is still in its folder). Only
// an instance made since, in the set being opened, may take it: that window may still remember
// the folder left when its host rewrote nothing. The file is taken once; the helper withdraws an
// open that nothing confirmed at its deadline, and the instance that asked may withdraw it sooner.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

#include "plugin/runtime/Clock.h"

inline constexpr int64_t corvalenHandoffMaxAgeMs = 600000;
// An open-project request's handoff ("confirmBy" set) lives this long unless taken: the helper
// withdraws it then, and a file a helper that ended early left behind is not taken later.
inline constexpr int64_t corvalenUnconfirmedHandoffMaxAgeMs = 15000;

struct CorvalenOpenProjectHandoff {
  juce::String currentProjectRoot;  // the folder the producer left; may be empty
  juce::String targetProjectRoot;   // the folder being opened; empty when there is no handoff
  juce::String pluginInstance;      // the instance that asked for the open; empty from older plug-ins
  juce::String createdAt;           // when the helper wrote it: tells one open from the next
  int64_t writtenMs = 0;            // the file's modification time (JUCE reads whole seconds)
  bool awaitsConfirmation = false;  // an open-project request's handoff, with the helper's deadline
};

// The handoff when the file is a small regular file (read without blocking: a pipe or a huge
// file put there is refused), fresh (0 to 600000 ms old by its modification time against
// `nowMs`; 16000 ms for one that awaits confirmation: its 15 s and the second a file time read in
// whole seconds loses), parses as a JSON object and names a non-empty "targetProjectRoot"; an
// empty target otherwise. Reads only.
CorvalenOpenProjectHandoff readOpenProjectHandoff(const juce::File& file, int64_t nowMs);

// Whether the handoff is meant for a window of plug-in instance `instance`, made at
// `instanceMadeMs` (system clock), whose host shows `hostFolder` (empty when the host shows
// nothing) and whose processor remembers `rememberedFolder`: never for the instance that asked for
// the open, nor for one made before the handoff was written (bound to a set already open); a
// folder the host shows must be the target; otherwise the remembered folder must be the target or
// the folder being left.
bool corvalenHandoffIsFor(const CorvalenOpenProjectHandoff& handoff, const juce::String& instance,
                          int64_t instanceMadeMs, const juce::String& hostFolder,
                          const juce::String& rememberedFolder);

// Takes the handoff for such a window: its target when it is meant for it (the file is deleted
// then, and the asking instance can learn that its open arrived), empty otherwise (the file stays
// for its own window).
juce::String takeOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& instance,
                                    int64_t instanceMadeMs, const juce::String& hostFolder,
                                    const juce::String& rememberedFolder);

// Takes `handoff`, read from `file` for a window it is meant for: deletes the file, so that no
// later window takes it too, and records it for the instance that asked for the open.
void corvalenTakeHandoff(const juce::File& file, const CorvalenOpenProjectHandoff& handoff);

// Withdraws the handoff that `instance` asked for and the helper wrote at `createdAt` (an open
// nothing confirmed): deletes the file when it still holds that handoff; true when it did (the
// withdrawal is then recorded for the instance that asked, message thread).
bool withdrawOpenProjectHandoff(const juce::File& file, int64_t nowMs, const juce::String& instance,
                                const juce::String& createdAt);

// Withdraws that handoff at `deadlineMs` through `scheduler` (message thread) when nothing has
// taken it by then. The check holds neither a window nor a plug-in instance: the window that asked
// may close first, and the host destroys the instance when it closes its set to open the other;
// a handoff left behind would move the next window of the folder left to the idea for 600 s.
void withdrawOpenProjectHandoffAt(CorvalenEditorScheduler& scheduler, int64_t nowMs, int64_t deadlineMs,
                                  const juce::File& file, const juce::String& instance, const juce::String& createdAt);

// Whether that handoff was withdrawn because nothing took it in time (message thread).
bool corvalenHandoffWithdrawnFor(const juce::String& instance, const juce::String& createdAt);

// Whether a window in this process took the handoff that `instance` asked for and the helper
// wrote at `createdAt` (message thread).
bool corvalenHandoffTakenFor(const juce::String& instance, const juce::String& createdAt);
