// Opening a project's store: store::Init creates the store folder of a project folder or opens
// an existing one, checks its format, and finishes or undoes interrupted work (an interrupted
// restore among them). It sits at the top of the store because of that recovery: the lower
// folders never call it. Their operations that need an open store say so, and their callers
// (the store's top-level files, the commands, the helper's routes, tools and tests) open it
// first. It is idempotent.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// Creates or opens the store of the project folder (see init.cpp for the steps).
base::Error Init(const std::string& projectFolder);

// Init only when the folder has a store folder: a read (a listing of ideas, the cloud refs it
// would send) of a folder without one makes none.
base::Error InitIfPresent(const std::string& projectFolder);

// What a read of the folder (status, history) does first: when the folder's store holds the
// journal of an interrupted in-place restore, opens the store, which finishes or undoes it, so
// the read finds the DAW's files back in the folder rather than in a backup folder. Nothing is
// made or opened for a folder without a journal. A failure leaves the journal for the next
// opening; the read goes on, and status names the folders that hold the files meanwhile.
base::Error FinishInterruptedRestore(const std::string& projectFolder);

}  // namespace store
