// Counts the in-place restores running in this process. Between its moving phases a project
// folder is neither the old nor the new project, so the helper must not exit, restart or drain
// away while one runs: its busy check asks InPlaceRestoreActive and its drain waits with
// WaitForInPlaceRestores. The registry holds no folder names.
#pragma once

#include <functional>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace store {

// Registers a running in-place restore; the caller runs the returned operation when its
// in-place work ends, on every path. Running it again does nothing.
std::function<void()> beginInPlaceRestore();

bool InPlaceRestoreActive();

// Success once no in-place restore runs; the context's error when it ends first.
base::Error WaitForInPlaceRestores(const Context& context);

}  // namespace store
