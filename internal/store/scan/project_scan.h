// Scanning a project folder into the content of a checkpoint: its folders and files with their
// object ids, its DAW documents with parsed set models and sessions, outside samples bundled
// under "Samples/Collected", portable copies of its sets, and notices that tell the user what
// was not saved and why. A checkpoint scan stores every content in the snapshot library; a
// status scan writes nothing and passes over files it may not read, with a notice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/daw/session.h"
#include "internal/store/scan/collected_media.h"
#include <unordered_map>

#include "internal/store/fs/durable.h"
#include "internal/store/scan/scanned_project.h"

namespace store {

// With head (status only), sets unchanged since that checkpoint are taken from it unread
// (unchanged_sets.h). With parent (a save), the checkpoint the save follows, already read: files
// it names with an intact object are not copied again (read from the store when null).
// With walked (status only), the records a walk of the folder just took, by absolute path: an
// entry found there is not looked at again (an answer the caller keeps only when nothing changed
// since that walk).
using WalkedRecords = std::unordered_map<std::string, FileInfo>;
base::Result<scannedProject> scanWithOptions(const std::string& projectFolder, bool storing, bool status,
                                             const Commit* head = nullptr, const Commit* parent = nullptr,
                                             const WalkedRecords* walked = nullptr);
base::Result<scannedProject> scan(const std::string& projectFolder, const Commit* parent = nullptr);
base::Result<scannedProject> scanStatus(const std::string& projectFolder, const Commit* head = nullptr,
                                        const WalkedRecords* walked = nullptr);

// Never saved: the library at the top, a store folder at any depth (mentioned by a notice when
// it is not the project's own), system and temporary files anywhere. The entry is not
// consulted; the rule is the path's alone.
bool shouldIgnore(std::string_view relPath, const void* entry = nullptr);
// A file a system's file manager writes into any folder it shows (Finder's .DS_Store, Explorer's
// Thumbs.db and desktop.ini): never the producer's work, whatever folder holds it. Letter case
// as the systems write them.
bool isFileManagerFile(std::string_view name);

std::string pelmoFolderNotice(const std::string& absPath, const std::string& relPath);
// For a store folder (or a file with that name) below the top level, such as an older
// project's store kept inside this one.
std::string nestedStoreNotice(const std::string& relPath);
// For a folder below the top level that is a project of its own (its ".tamsel" holds a
// project's records): its store and snapshot library are left out, its other files are saved.
std::string innerProjectNotice(const std::string& relPath);
// For a file or folder a status scan may not read (a save fails on it instead).
std::string unreadableNotice(const std::string& relPath);
// For a file or folder whose name is not valid UTF-8; the path is quoted with its bytes escaped.
std::string invalidNameNotice(const std::string& pathAsOnDisk);
std::string skippedLinkNotice(const std::string& absPath, const std::string& relPath,
                              const std::string& resolvedProject);
bool linksToProjectFile(const std::string& absPath, const std::string& resolvedProject);
bool linksIntoProject(const std::string& absPath, const std::string& resolvedProject);
bool isIgnorableStatusReadError(const base::Error& err);

base::Error collectExternalSessionAssets(const std::string& projectFolder, scannedProject& result, bool storing);
std::vector<std::string> assetSourceCandidates(const std::string& projectFolder, const daw::Asset& asset);
// The Max devices a set model refers to, as session assets of kind "max-device".
std::vector<daw::Asset> maxDeviceAssets(const ableton::Manifest* model);
base::Error storeParsedProjectManifests(const std::string& projectFolder, scannedProject& result);
// Stores the session as a manifest without its assets' source paths (no path of this computer is
// stored); the session is left as given.
base::Result<std::string> storeSessionManifest(const std::string& projectFolder, daw::Session& session);

}  // namespace store
