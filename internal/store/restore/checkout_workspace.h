// The folder a checkpoint was just written into takes the checkpoint's idea.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/records/commit.h"

namespace store {

// The last step after a checkpoint's files were written into a folder (in-place restore, its
// recovery, a conversion or a checkout): the folder's workspace record and the ideas file name
// the idea (skipped for an empty id), then the plug-in state in the folder's sets names the
// folder, then, with written (the checkpoint whose sets were written there), the record of the
// sets as written (recordWrittenSets). Stops at the first failure; earlier writes stay.
base::Error finalizeCheckoutWorkspace(const std::string& folder, const std::string& ideaID,
                                      const Commit* written = nullptr);

// Records each set of the checkpoint as it now lies in the folder (written_sets.h), once nothing
// rewrites it any more: a status then takes that copy for the checkpoint's set, and any other
// bytes for an edit. A set missing from the folder is left out of the record.
base::Error recordWrittenSets(const std::string& folder, const Commit& commit);

// Points the plug-in state in the folder's sets at the folder, for a folder about to be opened in
// the DAW (UpdatePelmoPluginStateProjectFolder: a set whose state names it already is left
// alone). A set that lay there as the head of the folder's current idea has it (saved, stored, or
// a copy written before) and was rewritten is recorded as written for that head, beside the
// record's other sets, so its status stays clean; a set the producer changed stays an edit.
base::Error pointSetsAtOpenedFolder(const std::string& folder);

}  // namespace store
