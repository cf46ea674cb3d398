// The count of in-place restores running in this process. While a folder's contents are being
// replaced it is neither the old nor the new project, so the helper must not exit, restart or
// drain away: its busy check asks InPlaceRestoreActive and its drain waits with
// WaitForInPlaceRestores.
#pragma once

#include <functional>

#include "internal/base/error.h"
#include "internal/store/cancel_context.h"

namespace store {

// Counts one more running in-place restore; the returned operation counts it off, at most once.
std::function<void()> beginInPlaceRestore();
bool InPlaceRestoreActive();
// Success once none runs; the context's error when it ends first.
base::Error WaitForInPlaceRestores(const Context& ctx);

}  // namespace store
