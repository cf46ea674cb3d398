// Copying and moving whole project items (files and folders) between a project folder, staging
// folders and backup folders. A move never replaces anything at its destination: an existing
// destination is reported, not overwritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace store {

// Creates the folder (0755, with parents) when absent; fails with "<path> exists and is not a
// directory" or "<path> already exists and is not empty".
base::Error ensureDestinationReady(const std::string& path);

// Streams source into destination, creating it (0644 less the umask) or truncating it (mode
// kept). A destination that is a symbolic link is refused rather than written through. No flush.
base::Error copyFile(const std::string& source, const std::string& destination);
// As copyFile, for a stored object whose bytes must hash to id, into a destination that must not
// exist ("file exists"; nothing is replaced). The destination is a clone
// where the volume can make one (nothing is written; the two share blocks until either changes),
// else a copy hashed as it is written. Either way the destination's bytes are checked against
// id before it counts as written: on a mismatch or any failure no destination is left.
base::Error copyNewObjectFile(const std::string& source, const std::string& destination, std::string_view id);
// A folder goes to copyDir with its own permission bits; a file gets its parents (0755) and copyFile.
base::Error copyPath(const std::string& source, const std::string& destination);
// Creates destination with mode, then copies the tree in lexical order: folders with their own
// permission bits, everything else with copyFile (a link to a file becomes a regular file; a link
// to a folder fails). The first error ends the walk.
base::Error copyDir(const std::string& source, const std::string& destination, mode_t mode);

// Moves one file or folder: a rename when it can, else a copy through "<to>.pelmo-partial.tmp",
// a rename into place and removal of the source. Never replaces an existing destination.
// copied, when given, says whether the item was copied (its files then have new times).
base::Error moveProjectItem(const std::string& from, const std::string& to, bool* copied = nullptr);

struct MovedItems {
  std::vector<std::string> moved;     // names moved in, in listing order
  std::vector<std::string> backedUp;  // names moved aside into the backup folder
  std::vector<std::string> copied;    // of moved, those moved by copying (onto another volume)
  base::Error error;
};

// Moves every item of source into destination (store items ".tamsel"/"pelmo" never; nothing when
// both are the same folder); the names moved so far are returned also on failure.
MovedItems moveProjectContents(const std::string& sourceFolder, const std::string& destinationFolder);

// As moveProjectContents, but an item already in the destination is first moved aside into the
// backup folder (with an empty backup folder it is an error); beforeMove, when set, is called
// with each item's name before it is moved in.
MovedItems moveProjectContentsReplacing(const std::string& sourceFolder, const std::string& destinationFolder,
                                        const std::string& backupFolder,
                                        const std::function<base::Error(const std::string&)>& beforeMove = nullptr);

// Removes path and everything under it without following links; a missing path is success.
base::Error removeAll(const std::string& path);

}  // namespace store
