// Restore into a new folder: one checkpoint written as a complete project folder at a
// destination that is absent or empty, under a destination claim from before the first file is
// written until every file is durably on disk. The project's own folder and store stay untouched.
// A failure from the claim on removes everything the restore made; a crash leaves a folder that the
// next restore into it reclaims and that store::Init refuses to open.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/records/commit.h"
#include "internal/store/restore/ready_copies.h"

namespace store {

// Runs after the files are written, while the destination is claimed and before anything is
// flushed: (project folder, checkpoint, destination).
using RestoreAfterWrite =
    std::function<base::Error(const std::string& projectFolder, const Commit& commit, const std::string& dest)>;
// Runs after the claim was made durable, under its lock: (project folder, destination).
using RestoreRecordStep = std::function<base::Error(const std::string& projectFolder, const std::string& dest)>;

// The restore a user asks for: a destination inside the project folder, its store or its
// snapshot library is refused. Restore writes anywhere (the in-place restore stages in the store).
// For each restore below the caller opens the store first (Init, internal/store/init.h), which
// also finishes or undoes an interrupted in-place restore before this one reads the history.
base::Error refuseDestinationInsideProject(const std::string& projectFolder, const std::string& dest);
base::Result<Commit> RestoreContext(const Context& ctx, const std::string& projectFolder, const std::string& reference,
                                    const std::string& dest);
// With ready copies, each file one was made for is moved into place instead of copied.
base::Result<Commit> Restore(const std::string& projectFolder, const std::string& reference, const std::string& dest,
                             const ReadyCopies* ready = nullptr);
base::Result<Commit> restoreToNewFolder(const Context& ctx, const std::string& projectFolder,
                                        const std::string& reference, const std::string& dest,
                                        const RestoreAfterWrite& afterWrite);
// The full form: the destination is claimed for the idea, and recordStep records it.
base::Result<Commit> restoreToNewFolderFor(const Context& ctx, const std::string& projectFolder,
                                           const std::string& reference, const std::string& dest,
                                           const RestoreAfterWrite& afterWrite, const std::string& ideaID,
                                           const RestoreRecordStep& recordStep, const ReadyCopies* ready = nullptr);

// Writes the checkpoint's folders and files into a claimed destination, then localises its sets.
// linked, when given, receives the destination paths of files linked from ready->unchangedFrom.
// unchanged holds, by file index, the record of each file of ready->unchangedFrom known to hold its
// content (invalid for the rest): those are linked when they still have it.
base::Error writeRestoredFiles(const std::string& projectFolder, const Commit& commit, const std::string& dest,
                               const ReadyCopies* ready = nullptr, std::set<std::string>* linked = nullptr,
                               const std::vector<FileInfo>& unchanged = {});
// Points the project-local file references of the restored sets into the destination.
base::Error localizeRestoredAbletonSets(const std::string& dest, const Commit& commit);

}  // namespace store
