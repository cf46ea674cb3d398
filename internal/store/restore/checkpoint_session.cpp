/*
 * Produces the session that a conversion writes out, and finds the document to open in a restored
 * folder. A session comes from the stored model, a parsed document or the bare file list;
 * attachCommitAssetSources then works on that finished session, matching its samples to the
 * checkpoint's files and filling in SourcePath. What it cannot settle goes into the session's
 * Warnings, which conversionLeftOut passes on to the producer. The document lookup trusts the
 * checkpoint's own entries first and walks the folder on disk when none of them is there.
 */
#include "internal/store/restore/checkpoint_session.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/ableton/set_reader.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/daw/document.h"
#include "internal/daw/flstudio/flp_reader.h"
#include "internal/daw/sample_files.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/restore/folder_entries.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {

using base::joinPath;
using base::baseName;
using base::absPath;

namespace {

bool blank(const std::string& text) { return base::trimSpace(text).empty(); }

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can have for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool hasAlsExtension(const std::string& path) {
  return path.size() >= 4 && lowerASCII(path.substr(path.size() - 4)) == ".als";
}

// Cuts at the last dot, so "Kick.01.wav" gives "Kick.01". A name whose last dot comes first, such
// as ".wav", stays whole and never becomes empty.
std::string withoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct Candidate {
  std::string path;
  bool direct = false;
};

// Walks depth first and adds each document of the wanted kind to out. A directory or entry that
// cannot be read is skipped without an error, so an empty result can also mean an unreadable
// folder.
void collectDocuments(const std::string& root, const std::string& dir, const std::string& rel, const daw::Kind& kind,
                      std::vector<Candidate>& out) {
  base::Result<std::vector<std::string>> names = sortedDirectoryNames(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string path = joinPath(dir, name);
    base::Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) continue;
    const bool isDir = info->isDir();
    if (isDir && kind == daw::kAbleton && isAbletonBackupPath(childRel)) continue;
    // Tested before the document check, so an ignored directory is not a candidate even if it
    // would count as a document itself.
    if (isDir && shouldIgnore(childRel)) continue;
    std::optional<daw::Document> doc = daw::DocumentForPath(childRel, isDir);
    if (doc && doc->DAW == kind) {
      // An empty rel means the entry lies at the top of the searched folder, which the final sort
      // prefers. A directory that is a document is taken as a whole and not searched further.
      out.push_back({path, rel.empty()});
      continue;
    }
    if (isDir) collectDocuments(root, path, childRel, kind, out);
  }
}

// A reference written on another machine: an absolute path, or one with Windows separators or
// a drive. It can name no file of the project as it stands.
bool namedFromOutside(std::string_view path) {
  return path.starts_with('/') || path.find('\\') != std::string_view::npos ||
         (path.size() >= 2 && path[1] == ':');
}

// Moves an asset to another path inside the project, with every clip that plays it.
void renameSessionAsset(daw::Session& session, daw::Asset& asset, const std::string& path) {
  // The clips are changed before the asset, since they are found by the asset's old path.
  for (daw::Track& track : session.Tracks) {
    for (daw::Clip& clip : track.Clips) {
      if (clip.AudioRef == asset.Path) clip.AudioRef = path;
    }
  }
  asset.Path = path;
}

}  // namespace

daw::Session fallbackSessionForCommit(const Commit& commit) {
  daw::Session session = daw::NewSession(commit.SourceDAW, "");
  session.SourceDocument = commit.ProjectDocuments.empty() ? "" : commit.ProjectDocuments[0].Path;
  session.ProjectName = commit.ProjectRoot;
  session.Warnings.push_back(commit.SourceDAW +
                             " arrangement parsing is not implemented yet; audio assets are preserved for target DAW "
                             "materialization.");
  if (!commit.Files) return session;
  // The index counts all files and not just the audio ones, so IDs can have gaps: if files 1 and 3
  // are audio, the tracks are asset-track-1 and asset-track-3.
  for (size_t i = 0; i < commit.Files->size(); ++i) {
    const FileEntry& file = (*commit.Files)[i];
    if (!daw::IsAudioPath(file.Path)) continue;
    daw::Asset asset;
    asset.ID = file.Path;
    asset.Path = file.Path;
    asset.Kind = "audio";
    session.Assets.push_back(asset);
    const std::string n = std::to_string(i);
    const std::string name = withoutExtension(baseName(file.Path));
    daw::Track track;
    track.ID = "asset-track-" + n;
    track.SourceIndex = static_cast<int64_t>(i);
    track.Name = name;
    track.Kind = "audio";
    daw::Clip clip;
    clip.ID = "asset-clip-" + n;
    clip.Name = name;
    clip.Kind = "audio";
    // Each clip gets the same nominal span of 4 beats from the start, whatever the length of its
    // audio.
    clip.StartBeats = 0;
    clip.LengthBeats = 4;
    clip.AudioRef = file.Path;
    track.Clips.push_back(clip);
    session.Tracks.push_back(track);
  }
  return session;
}

base::Result<daw::Session> sessionForCommit(const std::string& projectFolder, const Commit* commit) {
  if (commit == nullptr) return base::Error::New("commit is required");
  // A checkpoint that names a stored model depends on it: if the model cannot be read or decoded,
  // that error is returned and the sets are not tried instead.
  if (!commit->SessionManifest.empty()) {
    // Checked before the ID becomes part of a file path.
    if (!validObjectID(commit->SessionManifest)) return base::Error::New("invalid session model ID");
    base::Result<std::string> bytes = readFileBytes(manifestPath(projectFolder, commit->SessionManifest), kManifestMaxBytes);
    if (!bytes.ok()) return bytes.error();
    base::Result<daw::Session> session = daw::UnmarshalSession(*bytes);
    if (!session.ok()) return session.error();
    if (blank(session->ProjectName)) session->ProjectName = commit->ProjectRoot;
    return session;
  }
  if (commit->SourceDAW == daw::kAbleton) {
    // Holds the latest failure while the sets are tried in order; the first one that parses wins.
    // If one set cannot be fetched and the next cannot be parsed, the warning below names just the
    // second error.
    base::Error last;
    for (const ProjectDocumentEntry& doc : commit->ProjectDocuments) {
      if (!hasAlsExtension(doc.Path) || doc.Blob.empty()) continue;
      base::Result<std::string> object = ResolveCloudObject(Context(), projectFolder, doc.Blob);
      if (!object.ok()) {
        last = object.error();
        continue;
      }
      base::Result<ableton::Manifest> model = ableton::ParseFile(*object, projectFolder);
      if (!model.ok()) {
        last = model.error();
        continue;
      }
      daw::Session session = daw::ableton::SessionFromManifest(doc.Path, &*model);
      session.ProjectName = commit->ProjectRoot;
      return session;
    }
    // With no usable set the conversion still goes ahead on the bare file list, so failures up to
    // here end as a warning and not as an error.
    daw::Session session = fallbackSessionForCommit(*commit);
    if (last) session.Warnings.push_back("Ableton set could not be parsed during conversion: " + last.message());
    return session;
  }
  return fallbackSessionForCommit(*commit);
}

base::Result<daw::Session> sessionForDocument(const std::string& projectFolder, const ProjectDocumentEntry& document) {
  // A parse failure already noted in the entry is returned as it stands, without fetching the
  // object.
  if (!document.ParseError.empty()) return base::Error::New(document.ParseError);
  base::Result<std::string> object = ResolveCloudObject(Context(), projectFolder, document.Blob);
  if (!object.ok()) return object.error();
  // This error stays in place when neither branch below applies, for example for an Ableton
  // document without the .als extension.
  base::Result<daw::Session> session = base::Error::New("not a project document");
  if (document.DAW == daw::kFLStudio) {
    session = daw::flstudio::ParseFile(*object, "");
  } else if (document.DAW == daw::kAbleton && hasAlsExtension(document.Path)) {
    base::Result<ableton::Manifest> model = ableton::ParseFile(*object, projectFolder);
    if (!model.ok()) return model.error();
    session = daw::ableton::SessionFromManifest(document.Path, &*model);
  }
  if (!session.ok()) return session.error();
  // Both fields follow the document's path in the checkpoint: "Songs/Night.flp" gives the name
  // "Night". conversionLeftOut compares SourceDocument with the checkpoint's file paths, so it has
  // to be spelled the same way.
  session->SourceDocument = document.Path;
  session->ProjectName = withoutExtension(baseName(document.Path));
  return session;
}

void attachCommitAssetSources(const std::string& projectFolder, daw::Session* session, const Commit* commit) {
  if (session == nullptr || commit == nullptr) return;
  // Paths that already have an asset. It keeps several clips of one sample from adding several
  // assets, and is used again below for the extra files.
  std::set<std::string> known;
  for (const daw::Asset& asset : session->Assets) known.insert(asset.Path);
  for (const daw::Track& track : session->Tracks) {
    for (const daw::Clip& clip : track.Clips) {
      if (clip.Kind != "audio" || clip.AudioRef.empty() || known.count(clip.AudioRef)) continue;
      known.insert(clip.AudioRef);
      daw::Asset asset;
      asset.ID = clip.AudioRef;
      asset.Path = clip.AudioRef;
      asset.Kind = "audio";
      session->Assets.push_back(asset);
    }
  }
  // Gives an empty string when the object cannot be verified. The asset then has no SourcePath,
  // and conversionLeftOut counts it among the missing samples.
  auto objectFor = [&](const FileEntry& file) {
    base::Result<std::string> path = verifiedObjectPath(projectFolder, file.Blob);
    return path.ok() ? *path : std::string();
  };
  // The checkpoint's files with content; saved paths are NFC, a sample's name may not be. Each
  // is matched under the project folder's name, as the project names its samples by full paths.
  std::vector<const FileEntry*> held;
  // Runs parallel to held: the indexes from byPath and from files.closest are used on held, so
  // both lists must grow together.
  std::vector<std::string> heldPaths;
  std::map<std::string, size_t> byPath;
  if (commit->Files) {
    for (const FileEntry& file : *commit->Files) {
      if (file.Blob.empty()) continue;
      // emplace keeps the first entry if a path occurs twice.
      byPath.emplace(file.Path, held.size());
      held.push_back(&file);
      heldPaths.push_back(joinPath(commit->ProjectRoot, file.Path));
    }
  }
  const daw::SampleFiles files(std::move(heldPaths));
  // Collected apart and appended after the loop, because growing session->Assets while it is being
  // iterated would invalidate the loop's references.
  std::vector<daw::Asset> alsoCarried;
  for (daw::Asset& asset : session->Assets) {
    const FileEntry* match = nullptr;
    // An exact path wins outright; the looser comparison by trailing folders runs only when there
    // is none.
    if (auto exact = byPath.find(base::nfc(asset.Path)); exact != byPath.end()) {
      match = held[exact->second];
    } else if (std::vector<size_t> closest = files.closest(asset.Path); !closest.empty()) {
      // A sample the project names by a path elsewhere (often a Windows one, "M:\\Packs\\...")
      // is the file whose path agrees with it over the most folders from the end.
      match = held[closest.front()];
      if (closest.size() > 1) {
        // Nothing tells the files apart: the first plays, and the others come along so that
        // the producer can pick another.
        std::vector<std::string> others;
        for (size_t i = 1; i < closest.size(); ++i) {
          const FileEntry& other = *held[closest[i]];
          others.push_back(other.Path);
          // The warning lists each of the other files, but one whose path already has an asset is
          // not added a second time.
          if (!known.insert(other.Path).second) continue;
          alsoCarried.push_back({other.Path, other.Path, "audio", objectFor(other)});
        }
        std::string also;
        for (size_t i = 0; i < others.size(); ++i) also += (i == 0 ? "" : ", ") + others[i];
        // Told among what a conversion could not carry: which file the sample means.
        session->Warnings.push_back("which of " + std::to_string(closest.size()) + " files the sample " + asset.Path +
                                    " means (it fits them equally): the converted project plays " + match->Path +
                                    " and holds " + also + " beside it");
      }
    }
    // Without a match the asset keeps its path and whatever SourcePath it came with.
    if (match == nullptr) continue;
    // The converted project plays the file where the project keeps it, not under the outside
    // path (which, on this system, would be one odd file name) or another spelling it was named by.
    if (match->Path != asset.Path && (namedFromOutside(asset.Path) || validDownloadPath(asset.Path))) {
      // If "M:\Packs\Kick.wav" matched "Samples/Kick.wav", the asset and its clips now use the
      // latter. Adding it to known keeps a later ambiguous sample from bringing the same file
      // along as an extra.
      known.insert(match->Path);
      renameSessionAsset(*session, asset, match->Path);
    }
    // A path that could leave the new project folder is never written.
    if (!validDownloadPath(asset.Path)) {
      // Cleared so that a source set earlier cannot get the file copied after all.
      asset.SourcePath.clear();
      session->Warnings.push_back("asset " + base::quote(asset.Path) +
                                  " was not copied: its path cannot be written inside the project folder");
      continue;
    }
    asset.SourcePath = objectFor(*match);
  }
  for (daw::Asset& asset : alsoCarried) session->Assets.push_back(std::move(asset));
}

// Turns a path from a checkpoint into one on disk, or nothing if it is empty, a backup, not valid
// for a download, absent, or a directory.
std::optional<std::string> restoredProjectDocumentPath(const std::string& folder, const std::string& relative) {
  std::string rel(base::trimSpace(relative));
  if (rel.empty() || isAbletonBackupPath(rel) || !validDownloadPath(rel)) return std::nullopt;
  const std::string path = joinPath(folder, rel);
  base::Result<FileInfo> info = statPath(path);
  if (!info.ok() || info->isDir()) return std::nullopt;
  return path;
}

std::optional<std::string> primaryProjectDocumentPathForCommit(const std::string& folder, const Commit* commit,
                                                              const daw::Kind& kind) {
  if (commit == nullptr) return std::nullopt;
  // Documents with the role "project" come first, then those of any role, then the listed Ableton
  // sets. With A.als in another role and B.als as "project", B.als is returned if it lies in the
  // folder, otherwise A.als.
  for (const ProjectDocumentEntry& doc : commit->ProjectDocuments) {
    if (doc.DAW == kind && doc.Role == "project") {
      if (auto path = restoredProjectDocumentPath(folder, doc.Path)) return path;
    }
  }
  for (const ProjectDocumentEntry& doc : commit->ProjectDocuments) {
    if (doc.DAW == kind) {
      if (auto path = restoredProjectDocumentPath(folder, doc.Path)) return path;
    }
  }
  if (kind == daw::kAbleton && commit->AbletonSets) {
    for (const AbletonSetEntry& set : *commit->AbletonSets) {
      if (auto path = restoredProjectDocumentPath(folder, set.Path)) return path;
    }
  }
  return std::nullopt;
}

base::Result<std::string> findProjectDocumentPathInTree(const std::string& folder, const daw::Kind& kind) {
  // The given folder may itself be a document of this kind, in which case it is the answer and
  // nothing inside it is searched.
  base::Result<FileInfo> self = lstatPath(folder);
  if (self.ok()) {
    std::optional<daw::Document> doc = daw::DocumentForPath(baseName(folder), self->isDir());
    if (doc && doc->DAW == kind) return folder;
  }
  std::vector<Candidate> candidates;
  collectDocuments(folder, folder, "", kind, candidates);
  if (candidates.empty()) return base::Error::New("no " + kind + " project document found in " + folder);
  // Top-level documents sort before nested ones, then by path, so the choice is the same on each
  // run: "Z.als" at the top beats "Alt/A.als".
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.direct != b.direct) return a.direct;
    return a.path < b.path;
  });
  return candidates[0].path;
}

base::Result<std::string> findProjectDocumentPath(const std::string& folder, const daw::Kind& kind) {
  // Made absolute first because the search looks at the folder's own name, and a path such as "."
  // does not show it.
  base::Result<std::string> abs = absPath(folder);
  if (!abs.ok()) return abs.error();
  return findProjectDocumentPathInTree(*abs, kind);
}

base::Result<std::string> checkoutProjectDocumentPath(const std::string& folder, const Commit* commit,
                                                      const daw::Kind& kind) {
  // A null commit finds nothing here and goes straight to the search on disk.
  if (auto path = primaryProjectDocumentPathForCommit(folder, commit, kind)) return *path;
  return findProjectDocumentPath(folder, kind);
}

}  // namespace store
