/*
 * Turns a project folder into the lists of files, folders, documents, parsed sessions and notices
 * that a checkpoint or a status is built from. scan and scanStatus both run scanWithOptions:
 * ScanWalk gathers one job for each file to record, the jobs are hashed together, and processJob
 * turns each result into entries and parses Ableton and FL Studio documents. Later steps work on
 * the shared scannedProject, bundling outside samples, rewriting references to them, then sorting
 * and choosing the song for the session manifest. Their order matters, because each reads what the
 * earlier ones filled in. A save stores objects and fails on what it cannot read, while a status
 * stores none and turns permission errors into notices.
 */
#include "internal/store/scan/project_scan.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/document.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/scan/head_model_reads.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/scan/sample_policy.h"
#include "internal/store/objects/set_content_cache.h"
#include "internal/store/scan/snapshot_files.h"
#include "internal/store/scan/unchanged_sets.h"

namespace store {

namespace {

// Used for the wording of notices; collectExternalSessionAssets spells the same folder out again,
// so the two have to agree.
constexpr std::string_view kCollected = "Samples/Collected";

// ext must be given in lower case with its dot, since only the path is folded: "Song.ALS" matches
// ".als", but nothing would match ".ALS".
bool hasExtensionFold(std::string_view path, std::string_view ext) {
  return path.size() >= ext.size() && base::toLower(path.substr(path.size() - ext.size())) == ext;
}

std::string_view firstComponent(std::string_view path) {
  size_t slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

// Resolves every link in the path, so it gives nothing when the target is missing or the links
// form a loop; callers treat that as "leads nowhere".
std::optional<std::string> realPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Both paths must already be free of links. On macOS /tmp is a link to /private/tmp, so comparing
// an unresolved project with a resolved file would put the file outside. A name such as "..takes"
// counts as inside, because only ".." itself or a leading "../" leaves the folder.
bool insideResolved(const std::string& resolvedProject, const std::string& path) {
  auto rel = base::relPath(resolvedProject, path);
  return rel.ok() && *rel != ".." && rel->rfind("../", 0) != 0;
}

void noteUnreadable(scannedProject& result, const std::string& rel) {
  result.unreadable.push_back(rel);
  result.notices.push_back(unreadableNotice(rel));
}

std::string tooLongPathNotice(const std::string& relPath) {
  return base::quote(relPath) +
         " is not saved in checkpoints, because its path is longer than this computer allows. Give it or a folder "
         "above it a shorter name to save it.";
}

// A path longer than the system allows cannot be opened by its name, by a save now or ever: it
// is left out and named, as a name that is not UTF-8 is, and the rest of the project is saved.
bool skipTooLongPath(scannedProject& result, const base::Error& err, const std::string& rel) {
  // An empty rel is the project folder itself; leaving that out would turn an unreadable project
  // into an empty one, so the error goes on to the caller.
  if (rel.empty() || err.findErrno() != ENAMETOOLONG) return false;
  result.unreadable.push_back(rel);
  result.notices.push_back(tooLongPathNotice(rel));
  return true;
}

// The walk of the folder tree. result and jobs are borrowed from the caller and filled as it goes;
// walkFolder lists a folder and calls visit for each name, and visit calls walkFolder again for
// folders. Paths are kept in pairs: absolute as spelled on disk, to open the file, and relative in
// NFC form, to record it.
struct ScanWalk {
  std::string root;
  std::string resolvedRoot;
  bool storing = false;
  bool status = false;
  scannedProject* result = nullptr;
  std::vector<snapshotFileJob>* jobs = nullptr;
  const WalkedRecords* walked = nullptr;

  // Takes the record of an earlier walk when one was handed in and knows this path, which spares a
  // system call; otherwise asks the disk. Links are not followed, so visit sees a link as a link.
  base::Result<FileInfo> record(const std::string& abs) const {
    if (walked != nullptr) {
      if (auto it = walked->find(abs); it != walked->end()) return it->second;
    }
    return lstatPath(abs);
  }

  // An error of reading a folder or an entry: fatal while saving; in a status scan permission
  // problems only leave that part out, and say so. The project folder itself must be readable.
  base::Error walkError(const base::Error& err, const std::string& rel) const {
    if (skipTooLongPath(*result, err, rel)) return {};
    if (!status || rel.empty() || !isIgnorableStatusReadError(err)) return err;
    noteUnreadable(*result, rel);
    return {};
  }

  base::Error walkFolder(const std::string& absFolder, const std::string& relFolder) {
    // The names must be in byte order: the binary search below needs it, and it settles which of
    // two colliding names counts as the earlier one.
    auto names = sortedDirectoryNames(absFolder);
    if (!names.ok()) return walkError(names.error(), relFolder);
    // A project kept inside this one keeps its own store and snapshot library, wherever it
    // sits: saving them here would copy the inner project's every object into this one's.
    const bool innerProject = !relFolder.empty() &&
                              std::binary_search(names->begin(), names->end(), std::string(kStoreDirName)) &&
                              holdsProjectStore(absFolder);
    if (innerProject) result->notices.push_back(innerProjectNotice(relFolder));
    std::map<std::string, std::string> spellings;  // NFC name -> the first name on disk with it
    for (const std::string& name : *names) {
      // Only the store items directly in the inner project's folder are left out here; its other
      // files are walked like those of any folder.
      if (innerProject && isStoreItemName(name)) continue;
      std::string abs = base::joinPath(absFolder, name);
      std::string asOnDisk = relFolder.empty() ? name : relFolder + "/" + name;
      // A checkpoint path is text: a name that is not UTF-8 would be recorded under another
      // name, and a restore would write that other name.
      if (!base::validUTF8(name)) {
        result->notices.push_back(invalidNameNotice(asOnDisk));
        continue;
      }
      // emplace keeps the first name found. An "é" written as "e" plus a combining accent begins
      // with byte 0x65 and sorts before the single character, which begins with 0xC3; both have
      // the same NFC key, so the second one is reported as colliding with the first.
      auto [first, fresh] = spellings.emplace(base::nfc(name), name);
      if (!fresh) {
        // Two names in two Unicode forms would be two entries with one path.
        const std::string earlier = relFolder.empty() ? first->second : relFolder + "/" + first->second;
        auto info = lstatPath(abs);
        const std::string message = PathCollisionError{earlier, asOnDisk, info.ok() && info->isDir()}.Error();
        // A save stops, since it could record just one of the two files under that path. A status
        // only reports the clash and goes on with the first name.
        if (storing) return base::Error::New(message);
        result->notices.push_back(message);
        continue;
      }
      // abs keeps the spelling on disk, while the recorded path is normalized, so the same name
      // gives the same checkpoint path whichever form a volume returns.
      if (base::Error err = visit(abs, base::nfc(asOnDisk), relFolder.empty())) return err;
    }
    return {};
  }

  base::Error visit(const std::string& abs, const std::string& rel, bool topLevel) {
    auto info = record(abs);
    if (!info.ok()) return walkError(info.error(), rel);
    // A status leaves out the whole top-level Backup folder, in any case of letters; a save walks
    // it. It stands after the record is read, so a failure to read the entry is still handled
    // above.
    if (status && base::equalFold(firstComponent(rel), "Backup")) return {};
    // The notice has to be made here, because shouldIgnore below drops this folder without a word.
    if (topLevel && base::equalFold(rel, "pelmo")) {
      if (std::string notice = pelmoFolderNotice(abs, rel); !notice.empty()) result->notices.push_back(notice);
    }
    // Only store folders further down get a notice. The project's own one at the top is expected
    // and falls silently to shouldIgnore.
    if (!topLevel && base::equalFold(base::baseName(rel), kStoreDirName)) {
      result->notices.push_back(nestedStoreNotice(rel));
      return {};
    }
    if (shouldIgnore(rel)) return {};
    if (info->isSymlink()) {
      if (linksToProjectFile(abs, resolvedRoot)) {
        // Pushed without the record read above, which describes the link itself and not the file
        // whose bytes will be hashed.
        jobs->push_back({abs, rel});
      } else {
        result->notices.push_back(skippedLinkNotice(abs, rel, resolvedRoot));
      }
      return {};
    }
    if (!info->isDir() && !info->isRegular()) {
      result->notices.push_back(rel +
                                " is not a regular file (for example a pipe or a device), so it is not saved in "
                                "checkpoints.");
      return {};
    }
    if (info->isDir()) {
      // Recorded before going in, so an empty folder, or one whose content is left out, is still
      // part of the scan.
      result->directories.push_back({rel});
      return walkFolder(abs, rel);
    }
    jobs->push_back({abs, rel, *info});
    return {};
  }
};

// Turns one hashed file into entries of the result. An empty error means the file was dealt with,
// which includes being left out with a notice or recorded with a parse error; a returned error
// ends the scan.
base::Error processJob(const std::string& root, const snapshotFileJob& job, const snapshotFileResult& hashed,
                       bool status, const Commit* head, const writtenSets& written,
                       const std::vector<std::string>& projectFiles, scannedProject& result) {
  if (hashed.err) {
    if (skipTooLongPath(result, hashed.err, job.relative)) return {};
    if (!status || !isIgnorableStatusReadError(hashed.err)) return hashed.err;
    noteUnreadable(result, job.relative);
    return {};
  }
  // Added before any parsing, so a document that cannot be understood is still recorded as a file.
  result.files.push_back({job.relative, hashed.blob, hashed.info.size, detectKind(job.relative)});
  if (status) result.filesRead.push_back({job.path, hashed.blob, hashed.info});
  auto doc = daw::DocumentForPath(job.relative, false);
  if (!doc) return {};
  // Backups are saved as files, never read as documents of the project.
  if (isAbletonBackupPath(job.relative)) return {};
  ProjectDocumentEntry entry{job.relative, hashed.blob, doc->DAW, doc->Format, doc->Role, "", "", "", 0};
  const std::string projectName = base::baseName(root);
  if (hasExtensionFold(job.relative, ".als")) {
    // head is null during a save, so a save always goes on to parse the set. In a status a set
    // found unchanged takes its entries from the head and is not parsed here.
    if (const AbletonSetEntry* same = head ? unchangedHeadSet(root, *head, job.relative, hashed.blob, written) : nullptr) {
      takeSetFromHead(*head, *same, entry, result);
      if (status) readHeadModelInBackground(root, *same);
      return {};
    }
    AbletonSetEntry set{job.relative, hashed.blob, "", 0, "", "", ""};
    auto model = parseAbletonFileCached(job.path, root, hashed.blob);
    if (!model.ok()) {
      // The file no longer holds the bytes that were hashed, so its model would not belong to the
      // blob recorded above. This ends a status as well; other parse errors are only noted on the
      // entry.
      if (model.error().is(kAbletonSetChanged)) return model.error();
      set.ParseError = entry.ParseError = model.error().message();
      result.parseErrors.push_back(job.relative + ": " + model.error().message());
    } else {
      set.Creator = entry.Creator = model->AbletonVersion;
      // A status never stores the session: its notes would only be converted to be dropped.
      daw::Session session = daw::ableton::SessionFromManifest(job.relative, &*model, !status);
      session.ProjectName = projectName;
      // Count and session are both taken from the model before it is moved into result.manifests
      // below.
      entry.NativePluginCount = nativePluginCount(&session);
      result.manifests[job.relative] = std::move(model).value();
      result.sessions[job.relative] = std::move(session);
    }
    result.abletonSets.push_back(set);
    result.projectDocuments.push_back(entry);
    return {};
  }
  if (hasExtensionFold(job.relative, ".flp")) {
    auto session = daw::flstudio::ParseFile(job.path, root, &projectFiles);
    if (!session.ok()) {
      // A damaged project is still saved byte for byte; the producer learns it and what mends it.
      entry.ParseError = session.error().message();
      result.parseErrors.push_back(job.relative + ": " + session.error().message() +
                                  "; open it in FL Studio and save it again");
      if (!status) {
        result.notices.push_back(job.relative + " could not be read (" + session.error().message() +
                                 "): it is saved as it is, but Pelmo cannot list its changes or convert it. Open "
                                 "it in FL Studio and save it again.");
      }
    } else {
      session->ProjectName = projectName;
      entry.NativePluginCount = nativePluginCount(&*session);
      result.sessions[job.relative] = std::move(session).value();
    }
  }
  // Reached by documents of other kinds and by a .flp whether or not it could be read; in the
  // latter case the entry carries ParseError.
  result.projectDocuments.push_back(entry);
  return {};
}

// The checks of a save on every set: the file on disk must still be the content that was read
// and parsed, and each set's object must be in the library.
base::Error verifyAbletonSets(const std::string& root, const std::vector<snapshotFileJob>& jobs,
                              const std::vector<snapshotFileResult>& hashed, scannedProject& result) {
  auto changed = [](const std::string& rel) {
    return base::Error::New("Ableton set changed during checkpoint: " + rel + "; save and try again");
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!hasExtensionFold(jobs[i].path, ".als")) continue;
    auto again = processFileCache().readStableTo(jobs[i].path, -1);
    if (!again.ok()) return again.error();
    // Compares the file's version as well as its hash, so a set that was rewritten with the same
    // bytes in the meantime also counts as changed.
    if (again->blob != hashed[i].blob || !sameFileVersion(again->info, hashed[i].info)) {
      return changed(jobs[i].relative);
    }
  }
  for (const FileEntry& f : result.files) {
    if (!hasExtensionFold(f.Path, ".als")) continue;
    // An empty error means the object is in the library and matches its id. Otherwise the file is
    // read and stored once more, and the new hash must equal the recorded one, or the entry would
    // name content that was not stored.
    if (!verifyObjectPath(objectPath(root, f.Blob), f.Blob)) continue;
    auto stored = hashFileAndMaybeStore(root, base::joinPath(root, f.Path), true);
    if (!stored.ok()) return stored.error();
    if (stored->blob != f.Blob) return changed(f.Path);
  }
  // Comes last, so no manifest is written for a set that failed one of the checks above.
  return storeParsedProjectManifests(root, result);
}

// Puts the lists in path order, so the result does not depend on the order in which steps appended
// to them. Only the documents are also freed of duplicates and of entries without a path.
void sortAndDedupe(scannedProject& result) {
  auto byPath = [](const auto& a, const auto& b) { return a.Path < b.Path; };
  std::stable_sort(result.directories.begin(), result.directories.end(), byPath);
  std::stable_sort(result.files.begin(), result.files.end(), byPath);
  std::stable_sort(result.abletonSets.begin(), result.abletonSets.end(), byPath);
  std::stable_sort(result.projectDocuments.begin(), result.projectDocuments.end(), byPath);
  std::vector<ProjectDocumentEntry> documents;
  std::set<std::string> seen;
  for (ProjectDocumentEntry& d : result.projectDocuments) {
    // The sort above is stable, so of several entries with one path the one added first is kept.
    if (d.Path.empty() || !seen.insert(d.Path).second) continue;
    documents.push_back(std::move(d));
  }
  result.projectDocuments = std::move(documents);
}

// Gives the one DAW that all documents share, "mixed" as soon as two differ, and an empty value
// when none names a DAW. Documents without a DAW do not count, so one Ableton set beside such a
// document is still an Ableton project.
daw::Kind sourceDAWOf(const std::vector<ProjectDocumentEntry>& documents) {
  daw::Kind kind;
  for (const ProjectDocumentEntry& d : documents) {
    if (d.DAW.empty()) continue;
    if (kind.empty()) {
      kind = d.DAW;
    } else if (kind != d.DAW) {
      return "mixed";
    }
  }
  return kind;
}

}  // namespace

bool isFileManagerFile(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini";
}

// Decides by the path alone, without touching the disk. The name "pelmo" is reserved only as the
// first component, so "Pelmo/a.wav" is ignored and "Drums/pelmo/a.wav" is not. Since visit asks
// before it walks into a folder, an ignored folder takes everything in it along.
bool shouldIgnore(std::string_view relPath, const void* /*entry*/) {
  std::string_view first = firstComponent(relPath);
  if (base::equalFold(first, "pelmo")) return true;
  // A store folder at any depth: a checkpoint path through one could never be restored, since
  // writing it would plant a store inside the project.
  for (std::string_view rest = relPath;;) {
    // Takes one component per round: "a/b/c" is tested as "a", "b" and "c". When the component is
    // all that is left, the path is used up and the loop ends.
    std::string_view part = firstComponent(rest);
    if (base::equalFold(part, kStoreDirName)) return true;
    if (part.size() == rest.size()) break;
    rest.remove_prefix(part.size() + 1);
  }
  size_t slash = relPath.rfind('/');
  std::string_view last = slash == std::string_view::npos ? relPath : relPath.substr(slash + 1);
  if (isFileManagerFile(last)) return true;
  // Matched in exactly this case, unlike ".nosync" below, and on the last component only, be it a
  // file or a folder.
  if (last.ends_with(".tmp") || last.ends_with(".crash")) return true;
  return hasExtensionFold(last, ".nosync");
}

// Returns an empty string when there is nothing to tell. Otherwise the text depends on what has
// the reserved name: a file is named as such, and a folder is searched for files that are not the
// library's own.
std::string pelmoFolderNotice(const std::string& absPath, const std::string& relPath) {
  auto info = statPath(absPath);
  if (info.ok() && !info->isDir()) {
    return relPath +
           " is not saved in checkpoints, because Pelmo keeps its snapshot library in a top-level folder with that "
           "name. Rename it or move it into another folder.";
  }
  if (!info.ok()) return "";
  const std::string name = base::baseName(relPath);
  std::vector<std::string> examples;
  int64_t counted = 0;
  // A std::function, because the lambda has to call itself for subfolders. Folders and entries
  // that cannot be read are passed over, so the count covers what could be seen and the notice
  // never fails a scan.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& abs,
                                                                          const std::string& inside) {
    auto names = sortedDirectoryNames(abs);
    if (!names.ok()) return;
    for (const std::string& entry : *names) {
      std::string childAbs = base::joinPath(abs, entry);
      std::string childRel = inside.empty() ? entry : inside + "/" + entry;
      // Links are not followed: a link to a folder counts as one file, and the search cannot run
      // in a circle.
      auto childInfo = lstatPath(childAbs);
      if (!childInfo.ok()) continue;
      if (childInfo->isDir()) {
        // The library's own objects are not the user's files.
        if (inside.empty() && base::equalFold(entry, "objects")) continue;
        walk(childAbs, childRel);
        continue;
      }
      if (isFileManagerFile(entry)) continue;
      // The note of what the store migrated, where older versions kept it, is no file of the
      // producer's.
      if (inside.empty() && entry == kMigratedRecordsFileName) continue;
      ++counted;
      if (examples.size() < 5) examples.push_back(name + "/" + childRel);
    }
  };
  walk(absPath, "");
  if (counted == 0) return "";
  std::string list;
  for (const std::string& e : examples) list += (list.empty() ? "" : ", ") + e;
  // With seven files the text names the first five and ends in " and 2 more".
  if (counted > 5) list += " and " + std::to_string(counted - 5) + " more";
  return "Files in the " + name +
         " folder are not saved in checkpoints, because Pelmo keeps its snapshot library in a top-level folder with "
         "that name. Move them to another folder: " +
         list + ".";
}

std::string unreadableNotice(const std::string& relPath) {
  return relPath +
         " cannot be read with your permissions, so its changes are not shown, and a checkpoint cannot be saved until "
         "it can be read.";
}

std::string invalidNameNotice(const std::string& pathAsOnDisk) {
  return base::quote(pathAsOnDisk) +
         " is not saved in checkpoints, because its name is not valid UTF-8 text. Rename it to save it.";
}

std::string nestedStoreNotice(const std::string& relPath) {
  return relPath +
         " is not saved in checkpoints, because Pelmo keeps a project's history in folders with that name and a "
         "checkpoint cannot hold one. If it belongs to another project, move that project out of this folder.";
}

std::string innerProjectNotice(const std::string& relPath) {
  return relPath +
         " is a Pelmo project of its own, so its history and snapshot library (its .tamsel and pelmo folders) are not "
         "saved in this project's checkpoints; its other files are.";
}

// Words the reason why visit left a link out. It expects a link that linksToProjectFile has
// already turned down, and tells apart a target that cannot be reached, a folder inside the
// project, a folder elsewhere and a file elsewhere.
std::string skippedLinkNotice(const std::string& absPath, const std::string& relPath,
                              const std::string& resolvedProject) {
  auto real = realPathOf(absPath);
  // The made-up error only fills info when there is no target; its text is not shown, as the next
  // line answers that case.
  auto info = real ? statPath(*real) : base::Result<FileInfo>(base::Error::New("no target"));
  if (!real || !info.ok()) return relPath + " is a link that does not lead to a file, so it is not saved in checkpoints.";
  if (info->isDir()) {
    if (linksIntoProject(absPath, resolvedProject)) {
      return relPath +
             " is a link to another folder in this project, so it is not saved twice. Samples your set uses through "
             "it are saved from the folder it leads to.";
    }
    return relPath + " is a link to a folder elsewhere, so the folder is not saved in checkpoints. Samples your set "
                     "uses from it are bundled into " + std::string(kCollected) + ".";
  }
  return relPath + " is a link to a file elsewhere, so it is not saved in checkpoints. If your set uses it as a "
                   "sample, it is bundled into " + std::string(kCollected) + ".";
}

// True only when the link ends at a regular file within the project. visit then records the file
// under the link's own path, in addition to the entry of the file it leads to.
bool linksToProjectFile(const std::string& absPath, const std::string& resolvedProject) {
  auto real = realPathOf(absPath);
  if (!real) return false;
  auto info = statPath(*real);
  return info.ok() && info->isRegular() && insideResolved(resolvedProject, *real);
}

// Unlike linksToProjectFile it asks nothing about the target's kind, so it also holds for folders.
bool linksIntoProject(const std::string& absPath, const std::string& resolvedProject) {
  auto real = realPathOf(absPath);
  return real && insideResolved(resolvedProject, *real);
}

// Recognises missing permission by errno first, then by the message, for errors that carry the
// system's text but no errno. No error at all is not ignorable and gives false.
bool isIgnorableStatusReadError(const base::Error& err) {
  if (!err) return false;
  int e = err.findErrno();
  if (e == EACCES || e == EPERM) return true;
  std::string lower = base::toLower(err.message());
  return lower.find("operation not permitted") != std::string::npos ||
         lower.find("permission denied") != std::string::npos;
}

// Lists the absolute paths at which an asset may be found, best guess first and without repeats.
// At most three come out: Path inside the project, SourcePath, and Path as written. The files are
// not looked at here; the callers try the candidates in this order.
std::vector<std::string> assetSourceCandidates(const std::string& projectFolder, const daw::Asset& asset) {
  std::vector<std::string> out;
  // The asset's path inside the project comes first, as the DAW resolves it: in a copy of a
  // project folder whose set still names the original folder's absolute path, the set plays
  // the copy's own file, and bundling the original's instead would store another take.
  if (std::string inside = cleanProjectRelativePath(asset.Path); !inside.empty()) {
    auto abs = base::absPath(base::joinPath(projectFolder, inside));
    if (abs.ok()) out.push_back(*abs);
  }
  for (const std::string* text : {&asset.SourcePath, &asset.Path}) {
    std::string_view t = base::trimSpace(*text);
    if (t.empty()) continue;
    // A relative text is taken from the project folder, not from the folder the program runs in.
    auto abs = base::absPath(base::isAbsPath(t) ? std::string(t) : base::joinPath(projectFolder, t));
    if (!abs.ok()) continue;
    if (std::find(out.begin(), out.end(), *abs) == out.end()) out.push_back(*abs);
  }
  return out;
}

std::vector<daw::Asset> maxDeviceAssets(const ableton::Manifest* model) {
  std::vector<daw::Asset> out;
  if (model == nullptr) return out;
  for (const ableton::FileReference& raw : model->DeviceFileReferences) {
    ableton::FileReference ref = projectScopedDeviceFileRef(raw);
    // Takes the most portable name there is: the path in the project, else the relative path, else
    // the path as written. As both ID and Path it later becomes the key under which the reference
    // is rewritten.
    std::string id = !ref.ProjectPath.empty() ? ref.ProjectPath : !ref.RelativePath.empty() ? ref.RelativePath : ref.Path;
    daw::Asset asset;
    asset.ID = id;
    asset.Path = id;
    asset.Kind = "max-device";
    // Only an absolute path can serve as a source of its own; a relative one is already covered by
    // asset.Path.
    if (!ref.Path.empty() && ref.Path.front() == '/') asset.SourcePath = ref.Path;
    out.push_back(asset);
  }
  return out;
}

namespace {

enum class AssetVerdict { kNothing, kCollect, kRefuse };

// What to do with one asset. kCollect and kRefuse fill candidate and real, and reason comes with
// kRefuse alone. The default kNothing covers an asset that is not found, lies in the project, or
// is passed over by the rule without a reason.
struct AssetSource {
  AssetVerdict verdict = AssetVerdict::kNothing;
  std::string candidate;
  std::string real;
  std::string reason;
};

using CollectionRule = CollectionVerdict (*)(const std::string&, const FileInfo&);

// The first candidate that leads to a regular file decides whether and how it is bundled.
AssetSource externalAssetSource(const std::vector<std::string>& candidates, const std::string& resolvedProject,
                                CollectionRule rule) {
  for (const std::string& candidate : candidates) {
    auto real = realPathOf(candidate);
    if (!real) continue;
    auto info = statPath(*real);
    if (!info.ok() || !info->isRegular()) continue;
    // A file inside the project ends the search even when later candidates lead outside, because
    // the set plays this one. handle then checks whether it was reached through a link.
    if (insideResolved(resolvedProject, *real)) return {};
    CollectionVerdict verdict = rule(*real, *info);
    if (verdict.collect) return {AssetVerdict::kCollect, candidate, *real, ""};
    if (!verdict.reason.empty()) return {AssetVerdict::kRefuse, candidate, *real, verdict.reason};
    return {};
  }
  return {};
}

// A sample the set reaches through a link into the project: the saved file it lands on.
std::string linkedProjectSampleTarget(const std::string& projectFolder, const std::string& resolvedProject,
                                      const std::vector<std::string>& candidates,
                                      const std::set<std::string>& savedPaths) {
  for (const std::string& candidate : candidates) {
    auto real = realPathOf(candidate);
    if (!real) continue;
    // The candidate is saved under the very path the set uses, so its reference already works and
    // needs no rewriting.
    if (auto rel = base::relPath(projectFolder, candidate); rel.ok() && savedPaths.count(base::nfc(*rel)) != 0) return "";
    if (!insideResolved(resolvedProject, *real)) return "";
    auto rel = base::relPath(resolvedProject, *real);
    // With a folder link "Loops" to "Samples/Loops", the candidate "Loops/kick.wav" is not saved
    // under that path, since linked folders are not walked. Its real path gives
    // "Samples/Loops/kick.wav", which is saved and becomes the new target.
    if (rel.ok() && savedPaths.count(base::nfc(*rel)) != 0) return base::nfc(*rel);
    return "";
  }
  return "";
}

// State shared by all assets of one scan. added is keyed by path, so media used by several sets
// gives one entry, and refused holds real paths, so a file that is turned down is reported once.
// result is borrowed from the caller.
struct AssetCollection {
  std::string root;
  std::string resolvedRoot;
  collectedMediaCollector collector;
  std::map<std::string, FileEntry> added;
  std::set<std::string> refused;
  std::set<std::string> savedPaths;
  scannedProject* result = nullptr;

  // Settles one asset: bundled, refused with a notice, pointed at the saved file behind a link, or
  // left as it is. On success SourcePath is empty in each case, and when there is a target, Path
  // and ID name it and rewrites maps the old names to it.
  base::Error handle(daw::Asset& asset, CollectionRule rule, FileRewriteMap& rewrites) {
    std::vector<std::string> candidates = assetSourceCandidates(root, asset);
    AssetSource source = externalAssetSource(candidates, resolvedRoot, rule);
    std::string target;
    if (source.verdict == AssetVerdict::kRefuse) {
      if (refused.insert(source.real).second) {
        result->notices.push_back(source.real + " was not bundled because " + source.reason +
                                  ". The set still points at it, so it will be missing on other computers.");
      }
    } else if (source.verdict == AssetVerdict::kCollect) {
      auto collected = collector.collect(source.candidate, source.real);
      if (!collected.ok()) {
        return base::Error::Wrap(
            "collect external media " + source.candidate + ": " + collected.error().message(), collected.error());
      }
      target = collected->target;
      for (FileEntry& e : collected->entries) {
        // Later assets in this scan may be reached through a link to a path just bundled, so it
        // counts as saved from here on.
        savedPaths.insert(e.Path);
        added[e.Path] = std::move(e);
      }
    } else {
      target = linkedProjectSampleTarget(root, resolvedRoot, candidates, savedPaths);
    }
    if (target.empty()) {
      asset.SourcePath.clear();
      return {};
    }
    // The old names have to be noted before the assignments below overwrite them. Any of the three
    // may be what a clip or the manifest uses as its reference.
    for (const std::string* key : {&asset.Path, &asset.ID, &asset.SourcePath}) {
      if (!key->empty()) rewrites[*key] = target;
    }
    asset.ID = target;
    asset.Path = target;
    asset.SourcePath.clear();
    return {};
  }
};

}  // namespace

// Needs the sessions, manifests and files that processJob gathered. It changes sessions and
// manifests in place, keeps the rewrites of each document, and adds the bundled files at the end.
base::Error collectExternalSessionAssets(const std::string& projectFolder, scannedProject& result, bool storing) {
  if (result.sessions.empty()) return {};
  AssetCollection c;
  c.root = projectFolder;
  c.resolvedRoot = resolveExistingAncestors(projectFolder);
  c.collector = newCollectedMediaCollector(projectFolder, result.files, storing);
  c.result = &result;
  for (const FileEntry& f : result.files) c.savedPaths.insert(f.Path);

  for (auto& [docPath, session] : result.sessions) {
    FileRewriteMap rewrites;
    for (daw::Asset& asset : session.Assets) {
      if (base::Error err = c.handle(asset, sampleCollectionRule, rewrites)) return err;
    }
    auto model = result.manifests.find(docPath);
    // A session without a manifest, such as one read from a .flp, yields no devices here.
    std::vector<daw::Asset> devices = maxDeviceAssets(model == result.manifests.end() ? nullptr : &model->second);
    for (daw::Asset& device : devices) {
      if (base::Error err = c.handle(device, deviceCollectionRule, rewrites)) return err;
    }
    // Nothing in this document moved, so its clips and manifest stay untouched and no entry is
    // made for it in fileRewrites.
    if (rewrites.empty()) continue;
    for (daw::Track& track : session.Tracks) {
      for (daw::Clip& clip : track.Clips) {
        if (auto it = rewrites.find(clip.AudioRef); it != rewrites.end()) clip.AudioRef = it->second;
      }
    }
    if (model != result.manifests.end()) rewriteAbletonManifestFileRefs(&model->second, rewrites);
    // The map is moved away, so this has to follow its last use above.
    result.fileRewrites[docPath] = std::move(rewrites);
  }
  if (c.added.empty()) return {};
  for (const char* folder : {"Samples", "Samples/Collected"}) {
    // The project may have these folders already, and a second entry would stay, because
    // sortAndDedupe removes duplicates among documents only.
    bool present = std::any_of(result.directories.begin(), result.directories.end(),
                               [&](const DirectoryEntry& d) { return d.Path == folder; });
    if (!present) result.directories.push_back({folder});
  }
  for (auto& [path, entry] : c.added) result.files.push_back(std::move(entry));
  return {};
}

// Writes each parsed model to the library and puts its id into the set entry and the document
// entry of the same path. It has to run after the references were rewritten, or the stored
// manifest would keep the old ones.
base::Error storeParsedProjectManifests(const std::string& projectFolder, scannedProject& result) {
  for (const auto& [path, model] : result.manifests) {
    auto id = storeManifest(projectFolder, model);
    if (!id.ok()) return id.error();
    for (AbletonSetEntry& s : result.abletonSets) {
      if (s.Path == path) {
        s.Manifest = *id;
        break;
      }
    }
    for (ProjectDocumentEntry& d : result.projectDocuments) {
      if (d.Path == path) {
        d.Manifest = *id;
        break;
      }
    }
  }
  return {};
}

base::Result<std::string> storeSessionManifest(const std::string& projectFolder, daw::Session& session) {
  // The stored session names no path outside the project. The paths are set aside rather than
  // the session copied: a long set's session holds every note.
  std::vector<std::string> sourcePaths;
  sourcePaths.reserve(session.Assets.size());
  for (daw::Asset& a : session.Assets) sourcePaths.push_back(std::exchange(a.SourcePath, {}));
  auto id = storeJSONManifest(projectFolder, session);
  // Runs before the result is looked at, so the caller's session gets its paths back even when
  // storing failed.
  for (size_t i = 0; i < session.Assets.size(); ++i) session.Assets[i].SourcePath = std::move(sourcePaths[i]);
  return id;
}

namespace {

// The song the checkpoint's session describes, which a conversion opens: of a folder that holds
// several versions of a song (Beat.flp, Beat_2.flp, Beat_3.flp), the one the producer saved last;
// the first by path of those saved at the same instant. Nothing when no document was read.
const std::string* songSavedLast(const scannedProject& result, const std::vector<snapshotFileJob>& jobs,
                                 const std::vector<snapshotFileResult>& hashed) {
  std::map<std::string_view, std::pair<int64_t, int64_t>> savedAt;
  for (size_t i = 0; i < jobs.size() && i < hashed.size(); ++i) {
    // Documents without a session, for example those that failed to parse, cannot be chosen and
    // need no time.
    if (result.sessions.count(jobs[i].relative) != 0) {
      savedAt[jobs[i].relative] = {hashed[i].info.mtimeSec, hashed[i].info.mtimeNsec};
    }
  }
  const std::string* chosen = nullptr;
  std::pair<int64_t, int64_t> chosenAt;
  for (const ProjectDocumentEntry& d : result.projectDocuments) {
    if (result.sessions.count(d.Path) == 0) continue;
    // Relies on sourceDAW having been worked out already. In a mixed project documents of every
    // DAW compete.
    if (result.sourceDAW != "mixed" && d.DAW != result.sourceDAW) continue;
    const auto at = savedAt.find(d.Path);
    // A document without a recorded time counts as saved at {0, 0} and so loses to one with a
    // later time.
    const std::pair<int64_t, int64_t> when = at == savedAt.end() ? std::pair<int64_t, int64_t>{} : at->second;
    // Strictly later, so on a tie the earlier document stays. With the documents sorted by path,
    // that is the first by path.
    if (chosen == nullptr || when > chosenAt) {
      chosen = &d.Path;
      chosenAt = when;
    }
  }
  return chosen;
}

}  // namespace

// Does the work behind scan and scanStatus. storing writes objects to the library, status makes
// permission errors into notices, head lets a status reuse unchanged sets, and parent is handed to
// the hashing of files.
base::Result<scannedProject> scanWithOptions(const std::string& projectFolder, bool storing, bool status,
                                             const Commit* head, const Commit* parent, const WalkedRecords* walked) {
  // A save reads every set and looks at every entry itself; only a status may trust the head for
  // unchanged sets and a walk just made for the entries' records.
  if (storing) {
    head = nullptr;
    walked = nullptr;
  }
  scannedProject result;
  std::vector<snapshotFileJob> jobs;
  ScanWalk walk{projectFolder, resolveExistingAncestors(projectFolder), storing, status, &result, &jobs, walked};
  if (base::Error err = walk.walkFolder(projectFolder, "")) return err;

  LibraryFolderFlushes flushes;
  FileStateIndex known = FileStateIndex::load(projectFolder);
  std::vector<snapshotFileResult> hashed = hashSnapshotFiles(projectFolder, jobs, storing, &flushes, parent, &known);
  // Nothing of the scan may name an object before its rename is durable.
  if (base::Error err = flushes.flush()) return err;
  // What the scan learned only spares reads next time: a folder whose store cannot take it still scans.
  (void)known.save(projectFolder);
  const writtenSets written = head != nullptr ? loadWrittenSets(projectFolder) : writtenSets{};
  // An FL Studio project's samples are looked for among the files just walked, not in a walk of its own.
  std::vector<std::string> projectFiles;
  projectFiles.reserve(jobs.size());
  for (const snapshotFileJob& job : jobs) projectFiles.push_back(job.path);
  // hashed is read by the same index as jobs, so neither list may be reordered or filtered between
  // the hashing and the end of the scan.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (base::Error err = processJob(projectFolder, jobs[i], hashed[i], status, head, written, projectFiles, result)) {
      return err;
    }
  }
  if (base::Error err = collectExternalSessionAssets(projectFolder, result, storing)) return err;
  if (head != nullptr) takeCollectedMediaFromHead(*head, result);
  collectProjectLocalAbletonFileRefRewrites(projectFolder, result);
  if (base::Error err = normalizePortableProjectFiles(projectFolder, &result, storing, head)) return err;
  // Checked late, after the samples were collected and the references rewritten, so that the
  // manifests stored in this step hold the final paths.
  if (storing) {
    if (base::Error err = verifyAbletonSets(projectFolder, jobs, hashed, result)) return err;
  }
  // Must precede the choice of the song: songSavedLast settles ties by the order of the documents
  // and reads sourceDAW, which is set just below.
  sortAndDedupe(result);
  result.sourceDAW = sourceDAWOf(result.projectDocuments);
  if (storing) {
    if (const std::string* song = songSavedLast(result, jobs, hashed)) {
      // at finds the session, as songSavedLast only picks documents that have one. Without such a
      // document sessionManifest stays as it was.
      auto id = storeSessionManifest(projectFolder, result.sessions.at(*song));
      if (!id.ok()) return id.error();
      result.sessionManifest = *id;
    }
  }
  return result;
}

base::Result<scannedProject> scan(const std::string& projectFolder, const Commit* parent) {
  // The save: it stores objects, and a file that lacks read permission makes it fail. There is no
  // head to pass, since every set is parsed anew.
  return scanWithOptions(projectFolder, true, false, nullptr, parent);
}

base::Result<scannedProject> scanStatus(const std::string& projectFolder, const Commit* head,
                                        const WalkedRecords* walked) {
  // The status: it stores no objects, and parts that lack read permission are left out with a
  // notice.
  return scanWithOptions(projectFolder, false, true, head, nullptr, walked);
}

}  // namespace store
