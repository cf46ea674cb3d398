// Counts the in-place restores running in this process. Between its moving phases a project
// folder is neither the old nor the new project, so the helper must not exit, restart or drain
// away while one runs: its busy check asks InPlaceRestoreActive and its drain waits with
// WaitForInPlaceRestores. The registry holds no folder names.
#pragma once

#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/fs/locks.h"

namespace store {

// Registers a running in-place restore; the caller runs the returned operation when its
// in-place work ends, on every path. Running it again does nothing.
std::function<void()> beginInPlaceRestore();

bool InPlaceRestoreActive();

// Success once no in-place restore runs; the context's error when it ends first.
base::Error WaitForInPlaceRestores(const Context& context);

// A save refused because an in-place restore of its folder is moving files (or stopped half-way).
inline constexpr base::ErrorKind kInPlaceRestoreRunning{"an in-place restore of this folder is running"};

// Held by a save for its whole run. An in-place restore holds the folder's restore.lock
// exclusively from before its first move until its journal is gone; a save takes it shared and
// without waiting, so a save never scans a folder that is half old and half new (it would store
// an almost empty checkpoint as the latest), and a restore waits for running saves to end.
// Refused with kInPlaceRestoreRunning while a restore runs or its journal is still there.
base::Result<LockHandle> holdAgainstInPlaceRestore(const std::string& projectFolder);

}  // namespace store
