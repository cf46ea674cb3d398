/*
 * Turns a checkpoint saved in one of the two supported DAWs into a project of the other. Both
 * checkouts resolve the checkpoint and vet the pair of DAWs first, and fall back to the ordinary
 * checkout when no conversion is needed. A conversion loads the checkpoint's session, has the
 * target's writer produce the document, adds the sidecar, finalizes the workspace and writes the
 * marker last. The export does this in a claimed new folder, while the in-place checkout fills a
 * stage and leaves workspace and marker to a finishing step driven by the journal.
 * ConvertedCheckoutCurrent reads the marker back to tell whether a folder still holds a given
 * conversion.
 */
#include "internal/store/restore/checkout_workspace.h"

#include "internal/store/records/commit_json.h"
#include "internal/store/restore/daw_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "internal/base/json_record.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/ableton/set_writer.h"
#include "internal/daw/document.h"
#include "internal/daw/flstudio/flp_writer.h"
#include "internal/store/restore/converted_checkout_baseline.h"
#include "internal/store/fs/durable.h"
#include "internal/base/path_text.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/restore/checkpoint_session.h"
#include "internal/store/restore/conversion_left_out.h"
#include "internal/store/restore/cloud_checkout.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/in_place.h"
#include "internal/store/restore/saved_sets.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/restore/repository_copy.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {

using base::joinPath;
using base::dirName;
using base::absPath;
using base::relPath;
using base::isAbsPath;

namespace {

// The same name for every ref and project, so converting into a folder again replaces the sidecar
// instead of adding another.
constexpr const char* kSidecarName = "Pelmo Session.pelmo-session.json";

// The length test comes first so that b[i] stays in range, and the casts matter because
// std::tolower is undefined for negative char values, which bytes above 127 can be.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The marker's document: relative to the folder when it lies inside it, else absolute.
std::string markerDocumentPath(const std::string& projectFolder, const std::string& documentPath) {
  // An empty path stays empty, so the marker omits targetDocument and ConvertedCheckoutCurrent
  // skips its check for the file.
  if (documentPath.empty()) return "";
  base::Result<std::string> rel = relPath(projectFolder, documentPath);
  // Only ".." as a whole path component means outside. For folder /p, /p/Song.als is recorded as
  // "Song.als", /q/Song.als would be "../q/Song.als" and so keeps its full path, and a file called
  // "..mix.als" still counts as inside. A relative entry stays right when the folder is moved.
  if (rel.ok() && *rel != ".." && rel->rfind("../", 0) != 0) return *rel;
  return documentPath;
}

struct OpenedCheckout {
  std::string root;
  Commit commit;
};

// The project folder made absolute (its caller opened the store), the checkpoint resolved, and
// the combination of its DAW with the target checked, before anything is written.
base::Result<OpenedCheckout> openCheckout(const std::string& projectFolder, const std::string& reference,
                                          const daw::Kind& target) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<Commit> commit = ResolveCommit(*root, reference);
  if (!commit.ok()) return commit.error();
  if (base::Error err = validateDAWCheckoutSupport(target, &*commit)) return err;
  return OpenedCheckout{*root, std::move(commit).value()};
}

}  // namespace

// One list of keys for both writing and reading, so the two can't drift apart. Renaming a key here
// also changes what is looked for in markers already on disk.
template <class Fields>
void recordFields(Fields& f, convertedCheckoutMarker& v) {
  f.field("format", v.Format)
      .field("version", v.Version)
      .field("refName", v.RefName)
      .field("checkpointId", v.CheckpointID)
      .field("sourceDaw", v.SourceDAW)
      .field("targetDaw", v.TargetDAW)
      .fieldIfSet("targetDocument", v.TargetDocument)
      .field("converterVersion", v.ConverterVersion)
      .fieldIfSet("baselineHash", v.BaselineHash)
      .fieldIfSet("baselineFiles", v.BaselineFiles);
}

void writeJSON(base::json::Writer& w, const convertedCheckoutMarker& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, convertedCheckoutMarker& out) {
  return base::json::readRecord(v, "convertedCheckoutMarker", out);
}

// Has to agree with the branches of writeConvertedProject: a kind accepted here without a writer
// there passes validation and then fails during the conversion.
bool isSupportedInterchangeDAW(const daw::Kind& kind) { return kind == daw::kAbleton || kind == daw::kFLStudio; }

// An empty or "mixed" kind on either side gives false, which sends the callers to the ordinary
// checkout. Ableton to FL Studio is true, Ableton to Ableton and "mixed" to FL Studio are false.
bool needsDAWConversion(const daw::Kind& source, const daw::Kind& target) {
  return isSupportedInterchangeDAW(source) && isSupportedInterchangeDAW(target) && source != target;
}

// Only refuses impossible requests; success does not mean a conversion will happen, which
// needsDAWConversion decides. An empty or "mixed" target passes whatever the source is.
base::Error validateDAWCheckoutSupport(const daw::Kind& target, const Commit* commit) {
  if (target.empty() || target == "mixed") return {};
  if (!isSupportedInterchangeDAW(target)) {
    return base::Error::New("cannot materialize checkpoint for unsupported DAW " + base::quote(target));
  }
  // Without a commit the source counts as unknown, and an unknown or "mixed" source is accepted
  // below. What remains for the last error is a source that is named but is not one of the
  // supported kinds.
  const daw::Kind source = commit == nullptr ? daw::Kind() : commit->SourceDAW;
  if (source.empty() || source == "mixed" || source == target || isSupportedInterchangeDAW(source)) return {};
  return base::Error::New("checkpoint source DAW " + base::quote(source) +
                          " is no longer supported for DAW conversion; restore the raw checkpoint instead");
}

// The ref names the project unless its stem is empty or "main" in any letter case; then the
// checkpoint's root folder does, and last a fixed name. With ref "MAIN" and root "Night Drive
// Project", the suffix is cut and "Night Drive" goes through SafeFileStem.
std::string convertedProjectName(const Commit& commit, const std::string& refName) {
  std::string ref = daw::SafeFileStem(refName);
  if (!ref.empty() && !equalFoldASCII(ref, "main")) return ref;
  std::string root = commit.ProjectRoot;
  constexpr std::string_view kSuffix = " Project";
  // The size test keeps the unsigned subtraction from wrapping around for a root shorter than the
  // suffix's 8 characters.
  if (root.size() >= kSuffix.size() && root.compare(root.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    root.resize(root.size() - kSuffix.size());
  }
  std::string name = daw::SafeFileStem(root);
  return name.empty() ? "Pelmo Converted Project" : name;
}

base::Error writeConvertedSessionSidecar(const std::string& folder, const daw::Session& session) {
  // Marshalled before the old sidecar is removed, so a session that can't be marshalled leaves
  // that sidecar in place.
  base::Result<std::string> text = daw::MarshalSession(session);
  if (!text.ok()) return text.error();
  std::string data = std::move(text).value();
  data.push_back('\n');
  const std::string path = joinPath(folder, kSidecarName);
  // Written straight into the new project: an existing sidecar there is replaced, never followed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", path);
  return writeNewFile(path, data);
}

namespace {

// Passes on the path or the error of the writer chosen by the target. The final error is reached
// only for kinds that isSupportedInterchangeDAW refuses too.
base::Result<std::string> writeConvertedProject(const std::string& dest, const std::string& name,
                                                const daw::Session& session, const daw::Kind& target) {
  if (target == daw::kAbleton) return daw::ableton::WriteProject(dest, name, &session);
  if (target == daw::kFLStudio) return daw::flstudio::WriteProject(dest, name, &session);
  return base::Error::New("cannot convert checkpoint to unsupported DAW " + base::quote(target));
}

// A file stem for another song of the folder: its own name, unless a song already written took it.
std::string songStem(const std::string& documentPath, std::set<std::string>& taken) {
  const std::string file = base::baseName(documentPath);
  std::string stem = daw::SafeFileStem(file.substr(0, file.size() - base::pathExt(file).size()));
  if (stem.empty()) stem = "Song";
  std::string candidate = stem;
  // The insert both tests and claims the name. The set holds lower-case names, so songs that
  // differ only in case can't overwrite each other on a case-insensitive file system: with "beat"
  // taken, "Beat.flp" becomes "Beat 2", then "Beat 3" if that is taken as well.
  for (int n = 2; !taken.insert(base::toLower(candidate)).second; ++n) candidate = stem + " " + std::to_string(n);
  return candidate;
}

// Counts a document by the same tests of DAW and blob as the loop in materializeConvertedCheckout,
// so the naming and the converting agree on what a song is. Documents of another DAW or without a
// blob don't count.
bool severalSongs(const Commit& commit) {
  size_t songs = 0;
  for (const ProjectDocumentEntry& doc : commit.ProjectDocuments) {
    if (doc.DAW == commit.SourceDAW && !doc.Blob.empty()) ++songs;
  }
  return songs > 1;
}

}  // namespace

// Converts the session's own song first, then the folder's others. Nothing written to dest is
// rolled back on an error; that is left to the caller, as the export does by undoing its claim.
base::Result<std::string> materializeConvertedCheckout(const std::string& projectFolder, const Commit& commit,
                                                       const std::string& dest, const std::string& refName,
                                                       const daw::Kind& target, std::vector<std::string>* leftOut) {
  // Held until this function returns, so it covers the fetching of the objects and the reading of
  // every song. ExportCloudCheckoutForDAW already holds a lease when it gets here, so taking one
  // must work while another is held.
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  if (base::Error err = EnsureCheckpointObjects(Context(), projectFolder, commit.ID)) return err;
  base::Result<daw::Session> session = sessionForCommit(projectFolder, &commit);
  if (!session.ok()) return session.error();
  // What finding the samples had to guess or leave out joins the session's warnings, which the
  // reply tells with the rest of what was left out.
  const auto attachSources = [&](daw::Session& s) { attachCommitAssetSources(projectFolder, &s, &commit); };
  attachSources(*session);
  // A song of a folder that holds several keeps its own name, as the others do.
  std::set<std::string> taken;
  const std::string name = severalSongs(commit) && !session->SourceDocument.empty()
                               ? songStem(session->SourceDocument, taken)
                               : convertedProjectName(commit, refName);
  // Repeats what songStem has already done for a folder of several songs, but is needed for a name
  // from convertedProjectName, which doesn't touch the set.
  taken.insert(base::toLower(name));
  // Filled in before the writer and the sidecar get the session, so both see the same project
  // name.
  if (base::trimSpace(session->ProjectName).empty()) session->ProjectName = name;
  // Refused before the first write, so an unsupported target leaves dest untouched.
  if (!isSupportedInterchangeDAW(target)) {
    return base::Error::New("cannot convert checkpoint to unsupported DAW " + base::quote(target));
  }
  base::Result<std::string> document = writeConvertedProject(dest, name, *session, target);
  if (!document.ok()) return document.error();
  // Only the session's own song is described by the sidecar; the other songs get a document and
  // nothing more.
  if (base::Error err = writeConvertedSessionSidecar(dest, *session)) return err;

  // Every song of a folder that holds several is converted, each under its own name; the song
  // the checkpoint's session describes is the one opened.
  std::vector<daw::Session> songs;
  // Kept apart from leftOut because the assignment from conversionLeftOut further down replaces
  // that list, and phrases added to it earlier would be lost.
  std::vector<std::string> songsLeft;
  for (const ProjectDocumentEntry& doc : commit.ProjectDocuments) {
    if (doc.DAW != commit.SourceDAW || doc.Path == session->SourceDocument || doc.Blob.empty()) continue;
    base::Result<daw::Session> song = sessionForDocument(projectFolder, doc);
    // Another song that can't be read is reported and skipped, while one that can't be written
    // ends the whole conversion below.
    if (!song.ok()) {
      songsLeft.push_back("the song " + doc.Path + ", which could not be read (" + song.error().message() + ")");
      continue;
    }
    attachSources(*song);
    base::Result<std::string> written = writeConvertedProject(dest, songStem(doc.Path, taken), *song, target);
    if (!written.ok()) return written.error();
    songs.push_back(std::move(song).value());
  }
  if (leftOut != nullptr) {
    std::vector<const daw::Session*> all = {&*session};
    // The pointers are taken only once songs is complete, since a push_back that grows the vector
    // would leave earlier ones dangling.
    for (const daw::Session& song : songs) all.push_back(&song);
    *leftOut = conversionLeftOut(commit, all, target);
    leftOut->insert(leftOut->end(), songsLeft.begin(), songsLeft.end());
  }
  return document;
}

base::Result<convertedCheckoutMarker> readConvertedCheckoutMarker(const std::string& projectFolder,
                                                                  const std::string& refName) {
  // Checks only that the record reads. Whether it fits a checkpoint, target or converter version
  // is for the caller to compare, as ConvertedCheckoutCurrent does.
  convertedCheckoutMarker marker;
  if (base::Error err = readJSON(convertedCheckoutMarkerPath(projectFolder, refName), marker)) return err;
  return marker;
}

// Call it once the folder has its final contents, because the scan records them as the baseline.
// With no commit, or a pair that needs no conversion, it succeeds without writing and leaves an
// existing marker as it was.
base::Error writeConvertedCheckoutMarker(const std::string& projectFolder, const Commit* commit,
                                         const std::string& refName, const daw::Kind& target,
                                         const std::string& documentPath) {
  if (commit == nullptr || !needsDAWConversion(commit->SourceDAW, target)) return {};
  convertedCheckoutMarker marker;
  marker.Format = std::string(kConvertedCheckoutFormat);
  marker.Version = "1";
  marker.RefName = refName;
  marker.CheckpointID = commit->ID;
  marker.SourceDAW = commit->SourceDAW;
  marker.TargetDAW = target;
  marker.TargetDocument = markerDocumentPath(projectFolder, documentPath);
  // Changing the constant makes ConvertedCheckoutCurrent answer false for every marker written
  // under the old value.
  marker.ConverterVersion = std::string(kConverterVersion);
  // What the conversion wrote is the folder's baseline until the next save, as a restore's
  // written sets are: the status compares against it, so the conversion itself is no change
  // and a later pull is not refused for it. A folder that cannot be scanned now simply has none.
  if (base::Result<scannedProject> written = scanStatus(projectFolder); written.ok()) {
    marker.BaselineFiles = std::move(written->files);
  }
  const std::string path = convertedCheckoutMarkerPath(projectFolder, refName);
  if (base::Error err = mkdirAll(dirName(path), 0755)) return err;
  return writeJSON(path, marker);
}

// A path that can't be resolved or a marker that can't be read counts as not current rather than
// as an error.
bool ConvertedCheckoutCurrent(const std::string& projectFolder, const std::string& refName,
                              const std::string& checkpointID, const daw::Kind& target) {
  base::Result<std::string> root = absPath(projectFolder);
  if (!root.ok()) return false;
  base::Result<convertedCheckoutMarker> marker = readConvertedCheckoutMarker(*root, refName);
  if (!marker.ok()) return false;
  if (marker->Format != kConvertedCheckoutFormat || marker->CheckpointID != checkpointID ||
      marker->TargetDAW != target || marker->ConverterVersion != kConverterVersion) {
    return false;
  }
  // With no document on record, the matching fields alone decide.
  if (marker->TargetDocument.empty()) return true;
  const std::string doc =
      isAbsPath(marker->TargetDocument) ? marker->TargetDocument : joinPath(*root, marker->TargetDocument);
  // Looks only at whether the document is there. Edits made to it since the conversion don't make
  // the checkout out of date.
  return lstatPath(doc).ok();
}

base::Result<std::string> materializeConvertedExport(const std::string& projectFolder, const Commit& commit,
                                                     const std::string& dest, const std::string& refName,
                                                     const daw::Kind& target, std::vector<std::string>* leftOut) {
  // The marker comes last, so that its scan sees the finished folder with its store and workspace,
  // and a failure in an earlier step leaves no marker claiming a conversion.
  base::Result<std::string> document =
      materializeConvertedCheckout(projectFolder, commit, dest, refName, target, leftOut);
  if (!document.ok()) return document.error();
  if (base::Error err = copyRepository(projectFolder, dest)) return err;
  if (base::Error err = finalizeCheckoutWorkspace(dest, refName)) return err;
  if (base::Error err = writeConvertedCheckoutMarker(dest, &commit, refName, target, *document)) return err;
  return document;
}

base::Result<CheckoutMaterialization> ExportCloudCheckoutForDAW(const std::string& projectFolder,
                                                                const std::string& reference,
                                                                const std::string& dest, const std::string& refName,
                                                                const daw::Kind& target) {
  if (base::Error err = checkCloudRefName(refName)) return err;
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  base::Result<OpenedCheckout> opened = openCheckout(projectFolder, reference, target);
  if (!opened.ok()) return opened.error();

  CheckoutMaterialization out;
  // Nothing to convert: the ordinary export runs, and Converted and NotConverted keep their
  // defaults.
  if (!needsDAWConversion(opened->commit.SourceDAW, target)) {
    base::Result<Commit> exported = ExportCloudCheckout(opened->root, reference, dest, refName);
    if (!exported.ok()) return exported.error();
    out.Commit = std::make_shared<Commit>(*exported);
    base::Result<std::string> abs = absPath(dest);
    base::Result<std::string> doc = checkoutProjectDocumentPath(abs.ok() ? *abs : dest, &*exported, exported->SourceDAW);
    // A document that can't be found leaves DocumentPath empty but doesn't fail the export, whose
    // files are already written.
    if (doc.ok()) out.DocumentPath = *doc;
    return out;
  }
  base::Result<std::string> target_ = absPath(dest);
  if (!target_.ok()) return target_.error();
  base::Result<restoreDestinationClaim> claim = claimRestoreDestination(*target_, "");
  if (!claim.ok()) return claim.error();
  base::Result<std::string> document =
      materializeConvertedExport(opened->root, opened->commit, *target_, refName, target, &out.NotConverted);
  // The claim is finished only after a successful conversion. An error from finish() is handled
  // like one from the conversion, and it is stored before undo() so that it is the one returned.
  base::Error err = document.ok() ? claim->finish() : document.error();
  if (err) {
    claim->undo();
    return err;
  }
  out.Commit = std::make_shared<Commit>(opened->commit);
  out.DocumentPath = *document;
  out.Converted = true;
  return out;
}

base::Result<CheckoutMaterialization> ApplyCloudCheckoutInPlaceForDAW(const std::string& projectFolder,
                                                                      const std::string& reference,
                                                                      const std::string& refName,
                                                                      const daw::Kind& target,
                                                                      const ReadyCopies* ready,
                                                                      const PlannedFolder* planned) {
  if (base::Error err = checkCloudRefName(refName)) return err;
  base::Result<OpenedCheckout> opened = openCheckout(projectFolder, reference, target);
  if (!opened.ok()) return opened.error();

  CheckoutMaterialization out;
  if (!needsDAWConversion(opened->commit.SourceDAW, target)) {
    RestoreInPlaceResult applied = ApplyCloudCheckoutInPlace(opened->root, reference, refName, ready, planned);
    if (applied.error) return applied.error;
    out.Commit = std::make_shared<Commit>(*applied.commit);
    out.BackupPath = applied.backupPath;
    out.KeptAside = std::move(applied.keptAside);
    base::Result<std::string> doc =
        checkoutProjectDocumentPath(opened->root, &*applied.commit, applied.commit->SourceDAW);
    // As in the export, a missing document only leaves the path empty.
    if (doc.ok()) out.DocumentPath = *doc;
    return out;
  }
  std::string relativeDocument;
  // The step captures locals by reference, so it must run before replaceProjectInPlace returns and
  // must not be kept beyond that.
  StageStep stageStep = [&](const std::string& stage, InPlaceStage& staged) -> base::Error {
    base::Result<std::string> document =
        materializeConvertedCheckout(opened->root, opened->commit, stage, refName, target, &out.NotConverted);
    if (!document.ok()) return document.error();
    // The stage's contents end up in the project folder, so only the path relative to the stage
    // remains valid: <stage>/Song.flp becomes "Song.flp", and is joined to the root once the
    // replacement has succeeded.
    base::Result<std::string> rel = relPath(stage, *document);
    if (!rel.ok()) return rel.error();
    relativeDocument = *rel;
    // Together with the ref, these values are what finishConvertedCheckoutInPlace needs from the
    // journal. One left unset here would be missing when the marker is written.
    staged.finish = kFinishConvert;
    staged.checkpointID = opened->commit.ID;
    staged.targetDAW = target;
    staged.document = *rel;
    return {};
  };
  ReplaceResult replaced = replaceProjectInPlace(opened->root, refName, "convert-stage-*", stageStep, planned);
  if (replaced.error) return replaced.error;
  out.Commit = std::make_shared<Commit>(opened->commit);
  out.BackupPath = replaced.backupPath;
  out.KeptAside = std::move(replaced.keptAside);
  out.DocumentPath = joinPath(opened->root, relativeDocument);
  out.Converted = true;
  return out;
}

// Takes its inputs from the journal and the store, not from the memory of the call that staged the
// files, so recovery can run it in a later process.
base::Error finishConvertedCheckoutInPlace(const std::string& projectFolder, const restoreJournal& journal) {
  if (base::Error err = finalizeCheckoutWorkspace(projectFolder, journal.Ref)) return err;
  base::Result<Commit> commit = LoadCommit(projectFolder, journal.CheckpointID);
  if (!commit.ok()) return commit.error();
  // An empty entry has to stay empty: joined to the folder, it would no longer read as "no
  // document" in the marker.
  const std::string document = journal.Document.empty() ? "" : joinPath(projectFolder, journal.Document);
  return writeConvertedCheckoutMarker(projectFolder, &*commit, journal.Ref, journal.TargetDAW, document);
}

}  // namespace store
