// The DAW-neutral session of a checkpoint (for writing it as the other DAW's project) and the
// project document a DAW should open in a checked-out folder.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/daw/session.h"
#include "internal/store/records/commit.h"

namespace store {

// The stored session model, else one parsed from the checkpoint's Ableton set, else the minimal
// session. The caller has made the checkpoint's objects present.
base::Result<daw::Session> sessionForCommit(const std::string& projectFolder, const Commit* commit);
// The session of one more project document of the checkpoint (a folder may hold several
// songs), read from its object. The caller has made the checkpoint's objects present.
base::Result<daw::Session> sessionForDocument(const std::string& projectFolder, const ProjectDocumentEntry& document);
// One audio track with one clip per audio file of the checkpoint.
daw::Session fallbackSessionForCommit(const Commit& commit);
// Adds assets for clip references without one and points each asset at its library object.
// An asset whose path cannot be written safely inside a project folder is not copied; the
// session's warnings say so.
void attachCommitAssetSources(const std::string& projectFolder, daw::Session* session, const Commit* commit);

base::Result<std::string> checkoutProjectDocumentPath(const std::string& folder, const Commit* commit,
                                                      const daw::Kind& kind);
std::optional<std::string> primaryProjectDocumentPathForCommit(const std::string& folder, const Commit* commit,
                                                              const daw::Kind& kind);
std::optional<std::string> restoredProjectDocumentPath(const std::string& folder, const std::string& relative);
base::Result<std::string> findProjectDocumentPath(const std::string& folder, const daw::Kind& kind);
base::Result<std::string> findProjectDocumentPathInTree(const std::string& folder, const daw::Kind& kind);

}  // namespace store
