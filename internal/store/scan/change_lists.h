// The lists a producer sees: added, removed and modified files, the musical changes of the
// Ableton sets with their sentences, and the sets that could not be read; for a checkpoint save,
// for the status of a working folder and for a stored checkpoint. Also which of those are noise
// (tool files, backups, analysis files, renders and bundled samples already described) and are
// hidden.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/daw/session.h"
#include "internal/store/records/commit.h"
#include "internal/store/scan/scanned_project.h"

namespace store {

using FileChangeKind = std::string;
inline constexpr const char* kFileAdded = "added";
inline constexpr const char* kFileRemoved = "removed";
inline constexpr const char* kFileModified = "modified";

struct FileChange {
  std::string Path;
  FileChangeKind Change;
  std::string OldBlob;
  std::string NewBlob;
  int64_t OldSize = 0;
  int64_t NewSize = 0;
  bool operator==(const FileChange&) const = default;
};

struct CheckpointChanges {
  std::vector<FileChange> FileChanges;
  std::vector<std::string> SemanticChanges;
  std::vector<ableton::SemanticChange> SemanticChangeDetails;
  std::vector<std::string> ParseErrors;
};

// The key paths are compared by: NFC, nothing else.
std::string canonicalProjectPath(std::string_view path);
std::vector<FileChange> compareFiles(const std::vector<FileEntry>& older, const std::vector<FileEntry>& newer);
const AbletonSetEntry* findSet(const std::vector<AbletonSetEntry>& sets, std::string_view path);

// The "Added Ableton Set %q." change of a set the parent does not have.
ableton::SemanticChange addedAbletonSetChange(const std::string& path);

// The sets, by canonical path, whose change at least one shown sentence describes. A modified set
// outside it stays listed as a file: one changed only in ways no sentence tells (a renamed track,
// say) or one that no longer reads would otherwise show no change, and could not be saved.
using DescribedSets = std::set<std::string>;

// With described, the sets whose diff gave a shown sentence are added to it. Here and below,
// complete (when given) is set false when a stored set model could not be loaded: the answer
// then stands in for one a later read may give in full (a model still being downloaded), so it
// is not one to keep.
std::vector<ableton::SemanticChange> semanticChangesAgainstParentWithRewrites(const std::string& projectFolder,
                                                                              const Commit& checkpoint,
                                                                              const Commit& parent,
                                                                              const FileRewrites* rewrites,
                                                                              DescribedSets* described = nullptr,
                                                                              bool* complete = nullptr);
std::vector<ableton::SemanticChange> semanticChangesAgainstParent(const std::string& projectFolder,
                                                                  const Commit& checkpoint, const Commit& parent,
                                                                  DescribedSets* described = nullptr,
                                                                  bool* complete = nullptr);
std::vector<ableton::SemanticChange> semanticChangesCurrentAgainstCommit(const std::string& projectFolder,
                                                                         const Commit& head,
                                                                         const scannedProject& scanned,
                                                                         DescribedSets* described = nullptr);

// With knownParent, the checkpoint's first parent already read (any other record is read here).
// complete is also set false when the parent is missing at a downloaded history's boundary.
base::Result<CheckpointChanges> changesForCommit(const std::string& projectFolder, const Commit& checkpoint,
                                                 const Commit* knownParent = nullptr, bool* complete = nullptr);
std::pair<std::vector<ableton::SemanticChange>, bool> recomputedSemanticChangesForCommit(
    const std::string& projectFolder, const Commit& checkpoint, const Commit* parent,
    const std::vector<FileChange>& fileChanges, DescribedSets* described = nullptr, bool* complete = nullptr);
bool canRecomputeAbletonSemanticChanges(const std::string& projectFolder, const Commit& checkpoint,
                                        const Commit& parent, const std::vector<FileChange>& fileChanges,
                                        bool* complete = nullptr);
std::vector<ableton::SemanticChange> refreshCollectedCheckpointChanges(
    const std::vector<ableton::SemanticChange>& stored, const std::vector<ableton::SemanticChange>& recomputed);

// Visibility filters. A modified set is listed unless described holds it.
std::vector<FileChange> producerVisibleFileChangesWithSemantic(const std::vector<FileChange>& changes,
                                                               const std::vector<ableton::SemanticChange>& semantic,
                                                               const DescribedSets& described = {});
std::vector<FileChange> producerVisibleFileChanges(const std::vector<FileChange>& changes);

std::vector<ableton::SemanticChange> producerVisibleSemanticChangeDetails(
    const std::vector<ableton::SemanticChange>& changes);
std::vector<std::string> producerVisibleSemanticChanges(const std::vector<std::string>& texts);
std::vector<std::string> semanticChangeSummary(const std::vector<ableton::SemanticChange>& changes);
std::vector<std::string> producerVisibleParseErrors(const std::vector<std::string>& errors);
std::vector<std::string> parseErrorsForCommit(const Commit& checkpoint);

// Path predicates on project-relative paths.
bool isAbletonBackupPath(std::string_view path);
bool isProducerNoisePath(std::string_view path);
// What status never reports as changed: what a scan never saves (shouldIgnore), Live's Backup
// copies a status scan does not walk, and the producer's noise the change lists leave out.
bool isLeftOutOfStatus(std::string_view path);
bool isAbletonFreezeRenderPath(std::string_view path);
bool isCollectedMediaPath(std::string_view path);
bool isAbletonSetDocumentPath(std::string_view path);
bool semanticChangeMentionsAbletonBackupPath(std::string_view text);

// Native plug-ins worth naming in a project document.
int64_t nativePluginCount(const daw::Session* session);

}  // namespace store
