// The checkpoint record and its entry records, as stored in the "commits" folder of a store.
//
// A checkpoint's identifier hashes the record's compact JSON with "id" left empty, so the field
// order, the "always"/"if set" rules and null-versus-[] of the lists below are part of the
// identity: changing any of them changes every identifier computed afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace store {

// One saved folder: relative path, "/" separators, NFC.
struct DirectoryEntry {
  std::string Path;
};

// One saved file: its stored content and the kind by extension (detectKind).
struct FileEntry {
  std::string Path;
  std::string Blob;
  int64_t Size = 0;
  std::string Kind;
};

// A DAW project document found in the folder.
struct ProjectDocumentEntry {
  std::string Path;
  std::string Blob;
  daw::Kind DAW;
  std::string Format;
  std::string Role;
  std::string Manifest;
  std::string Creator;
  std::string ParseError;
  int64_t NativePluginCount = 0;
};

// An Ableton set: the portable copy in Blob, the set as the DAW saved it in OriginalBlob when the
// two differ, and the stored set model.
struct AbletonSetEntry {
  std::string Path;
  std::string Blob;
  std::string OriginalBlob;
  int64_t OriginalSize = 0;
  std::string Manifest;
  std::string Creator;
  std::string ParseError;
};

// One saved state of a project folder on one idea line.
struct Commit {
  std::string ID;
  std::string IdeaID;
  std::vector<std::string> ParentIDs;  // always written: [] for the first checkpoint of an idea
  std::string AuthorAccountID;
  std::string AuthorUsername;
  std::string CreatedAt;
  std::string Message;
  std::string ProjectRoot;
  daw::Kind SourceDAW;
  std::optional<std::vector<DirectoryEntry>> Directories;  // null when the folder has no sub-folder
  std::optional<std::vector<FileEntry>> Files;             // null when no file was saved
  std::vector<ProjectDocumentEntry> ProjectDocuments;
  std::string SessionManifest;
  std::optional<std::vector<AbletonSetEntry>> AbletonSets;  // null when the folder holds no set
  std::vector<std::string> Summary;
  std::vector<ableton::SemanticChange> SemanticChanges;
};

// The canonical bytes a stored checkpoint record's identifier is checked against: the file's
// JSON with all white space between tokens removed (member order, number spelling and string
// escapes kept) and the value of its top-level "id" member replaced by "". Unlike re-serialising
// the parsed record, this keeps fields an older or newer writer added, so such a record still
// verifies. Fails with the parser's error, "not a JSON object", "no id" or "more than one id".
base::Result<std::string> checkpointHashBytes(std::string_view fileBytes);

// The MIME-like kind of a file by its lower-cased extension.
std::string detectKind(std::string_view path);

// The identifier without "sha256:", cut to 12 characters, for messages and listings.
std::string shortCheckpointID(std::string_view id);

}  // namespace store
