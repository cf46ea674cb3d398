// Named fault points of the restore code: one after every step that writes. Tests set a hook
// that fails the step with an error or kills the process right there, to prove that what a
// crash at that moment leaves on disk is recovered. The hook exists only in builds compiled with
// TAMSEL_FAULT_POINTS (every build but Release); elsewhere a point costs nothing.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "internal/base/error.h"

namespace store {

// The points of an in-place restore, in the order a restore passes them.
inline constexpr std::array<std::string_view, 15> kInPlaceRestoreFaultPoints = {
    "in-place:stage-created",    // the stage folder exists, no journal yet
    "in-place:journal-staging",  // journal "staging" written
    "in-place:staged",           // the stage holds the new contents
    "in-place:backup-created",   // backup and conflict folders made
    "in-place:journal-moving-out",
    "in-place:plan-checked",     // the folder still matches the rewrite's plan, when it has one
    "in-place:moved-out",        // every old item is in the backup folder
    "in-place:sizes-written",    // restore-files.json written
    "in-place:journal-moving-in",
    "in-place:moving-item",      // journal names the next item, before it moves in
    "in-place:journal-replaced",
    "in-place:finished",         // finishing step done, journal still there
    "in-place:journal-finished",  // journal says so; the DAW's own files are still in the backup
    "in-place:left-out-put-back",  // one of them moved back (each one passes here)
    "in-place:journal-cleared",
};

// The points of recovery and of a restore into a new folder.
inline constexpr std::array<std::string_view, 8> kRecoveryAndClaimFaultPoints = {
    "recovery:item-taken-back",  // a moved-in item removed or parked
    "recovery:journal-undoing",
    "recovery:item-put-back",
    "recovery:journal-cleared",
    "claim:record-written",
    "new-folder:file-written",
    "new-folder:synced",
    "claim:released",
};

// The hook returns an error to fail the step with, or success to let the restore go on.
// A restore writes its files several at once: the hook may run on several threads at a time.
using RestoreFaultHook = std::function<base::Error(std::string_view point)>;
#ifdef TAMSEL_FAULT_POINTS
// Installs the process's hook (an empty one removes it).
void setRestoreFaultHook(RestoreFaultHook hook);
base::Error restoreFaultPoint(std::string_view point);
inline constexpr bool kRestoreFaultPointsCompiled = true;
#else
// A build without fault points (Release) still compiles the tests that kill at them; they skip.
inline void setRestoreFaultHook(RestoreFaultHook) {}
inline base::Error restoreFaultPoint(std::string_view) { return {}; }
inline constexpr bool kRestoreFaultPointsCompiled = false;
#endif

}  // namespace store
