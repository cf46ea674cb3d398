/*
 * Finds music projects on disk and picks the document to open in one. detectAbletonProject() walks
 * the given roots, lets inspectSupportedProjectRoot() judge each folder by its direct entries, and
 * ranks the hits by score, age and path. The inspection counts documents with a bounded walk of
 * its own, which also yields the newest time used in the ranking. Choosing a document is separate:
 * defaultProjectDocumentPathForDAW() sends each kind to its own search. Links are not followed
 * below a root, which keeps the walks free of cycles.
 */
#include "cmd/tamsel/project/detection.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"

namespace tamsel {

namespace {

using Entry = store::ListedEntry;

// The folder's entries sorted by name, each marked when it is a real folder (a link never is
// one); false when the folder cannot be opened or read to its end.
bool listFolder(const std::string& path, std::vector<Entry>& out) {
  base::Result<std::vector<Entry>> entries = store::sortedDirectoryEntries(path, store::EntryDetail::kKind);
  if (!entries.ok()) return false;
  out = std::move(*entries);
  return true;
}

// Gives the modification time in nanoseconds: 5 s and 20 ns become 5000000020. A link reports its
// own time, so one whose target is gone still has one. On failure t is left as it was.
bool lstatTime(const std::string& path, int64_t& t) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  t = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Letter case is ignored, so "Song.ALS" matches ".als"; callers pass the extension with its dot.
bool hasExtension(const std::string& name, std::string_view ext) {
  return base::toLower(base::pathExt(name)) == base::toLower(ext);
}

bool shouldSkipProjectContentDir(const std::string& name) {
  return name.starts_with(".") || name == "Ableton Project Info" || isIgnoredScanDirName(name);
}

// Counts documents below root down to 5 levels (folders deeper than 4 are not entered).
void countDocuments(const std::string& root, const std::string& dir, int depth, const std::string& ext,
                    bool foldersCount, documentCount& out) {
  if (depth > 4) return;
  std::vector<Entry> entries;
  if (!listFolder(dir, entries)) return;
  for (const Entry& e : entries) {
    std::string path = base::joinPath(dir, e.name);
    int64_t t = 0;
    if (e.isDir) {
      // With foldersCount, a folder that bears the extension is itself a document: it counts once
      // and is not entered, so files inside it add nothing.
      if (foldersCount && hasExtension(e.name, ext)) {
        if (lstatTime(path, t)) {
          ++out.count;
          out.newest = std::max(out.newest, t);
        }
        continue;
      }
      if (shouldSkipProjectContentDir(e.name)) continue;
      countDocuments(root, path, depth + 1, ext, foldersCount, out);
    } else if (hasExtension(e.name, ext) && lstatTime(path, t)) {
      ++out.count;
      out.newest = std::max(out.newest, t);
    }
  }
}

// Searches depth first. The name rules spare the root: a root called "build" is searched, a
// "build" below it is not. With the root at depth 0, folders down to six levels below it are
// inspected. The recorded set is shared by all roots, so a project reached through two overlapping
// roots enters found once.
void walkForProjects(const std::string& dir, const std::string& name, int depth, bool isRoot,
                     std::set<std::string>& recorded, std::vector<detectedProject>& found) {
  if (!isRoot && (name.starts_with(".") || isIgnoredScanDirName(name))) return;
  if (depth > 6) return;
  detectedProject project;
  if (inspectSupportedProjectRoot(dir, project)) {
    if (recorded.insert(project.ProjectRoot).second) found.push_back(std::move(project));
    return;  // a project inside another project is never found
  }
  std::vector<Entry> entries;
  if (!listFolder(dir, entries)) return;
  for (const Entry& e : entries) {
    if (e.isDir) walkForProjects(base::joinPath(dir, e.name), e.name, depth + 1, false, recorded, found);
  }
}

}  // namespace

bool isIgnoredScanDirName(const std::string& name) {
  for (const char* n : {".git", "build", "pelmo", "vendor", ".corvalen", "node_modules"}) {
    if (name == n) return true;
  }
  return false;
}

// Unlike shouldSkipProjectContentDir(), this also leaves out a backup folder, in any letter case.
// Sets in backups therefore count towards a project's score and freshness, but the subfolder
// search for a set to open passes them over.
bool shouldSkipOpenProjectDir(const std::string& name) {
  if (name.empty()) return false;
  return name.starts_with(".") || name == "Ableton Project Info" || base::toLower(name) == "backup" ||
         isIgnoredScanDirName(name);
}

// Looks at the last part of the path only: a folder "Packs" is no project itself, but the walk
// still goes on into its subfolders.
bool isBadAutoDetectProjectRoot(const std::string& path) {
  std::string last = base::toLower(base::baseName(path));
  return last == "packs" || last == "core library" || last == "user library" || last == "factory packs";
}

double clampConfidence(double x) { return x > 0.95 ? 0.95 : x; }

// Keeps the ranking supplied with a time: a project without a dated document takes the folder's
// own, and kZeroTime remains only when that cannot be read either.
int64_t fallbackFreshest(const std::string& root, int64_t t) {
  if (t != kZeroTime) return t;
  int64_t own = 0;
  return lstatTime(root, own) ? own : kZeroTime;
}

documentCount newestAbletonSetInProject(const std::string& root) {
  documentCount out;
  countDocuments(root, root, 0, ".als", false, out);
  return out;
}

documentCount newestProjectDocumentInProject(const std::string& root, const std::string& extension) {
  documentCount out;
  int64_t t = 0;
  // The root may itself be the document: a real folder named with the extension gives a count of 1
  // and its own time, and its contents are not read. A link does not qualify.
  if (hasExtension(base::baseName(root), extension) && isRealDir(root)) {
    if (lstatTime(root, t)) {
      out.count = 1;
      out.newest = t;
    }
    return out;
  }
  countDocuments(root, root, 0, extension, true, out);
  return out;
}

// Writes out only on success, so after false the caller's value still stands.
bool inspectSupportedProjectRoot(const std::string& path, detectedProject& out) {
  std::vector<Entry> entries;
  if (!listFolder(path, entries)) return false;
  bool projectInfo = false, samples = false, backup = false, flDocument = false, abletonSet = false;
  for (const Entry& e : entries) {
    if (e.isDir && e.name == "Ableton Project Info") projectInfo = true;
    if (e.isDir && e.name == "Samples") samples = true;
    if (e.isDir && base::toLower(e.name) == "backup") backup = true;
    if (!e.isDir && hasExtension(e.name, ".flp")) flDocument = true;
    if (!e.isDir && hasExtension(e.name, ".als")) abletonSet = true;
  }
  // Samples and backup folders alone make no project; they only raise the confidence of one.
  if (!projectInfo && !abletonSet && !flDocument) return false;
  if (isBadAutoDetectProjectRoot(path)) return false;
  detectedProject p;
  p.ProjectRoot = path;
  p.Name = base::baseName(path);
  // A folder with both kinds of document directly inside is reported as FL Studio. Three .flp
  // files score 113, which beats an "Ableton Project Info" folder without sets (100) but loses to
  // one with sets (150).
  if (flDocument) {
    documentCount docs = newestProjectDocumentInProject(path, ".flp");
    double confidence = backup ? 0.75 : 0.72;
    if (samples) confidence += 0.03;
    p.Confidence = clampConfidence(confidence);
    p.score = 110 + docs.count;
    p.freshestSet = fallbackFreshest(path, docs.newest);
    p.DAW = "fl-studio";
    p.Source = "fl-studio-project";
  } else {
    documentCount sets = newestAbletonSetInProject(path);
    // The listing showed a set but the count found none, for instance because it was removed in
    // between.
    if (abletonSet && sets.count == 0) return false;
    // With project info, a set, samples and a backup folder, the score is 150 and the confidence
    // 0.72 + 0.15 + 0.04 + 0.02 = 0.93. A plain folder with one set gets 50 and 0.70. The number
    // of sets beyond the first changes neither.
    p.score = (projectInfo ? 100 : 0) + (sets.count > 0 ? 50 : 0);
    double confidence = projectInfo ? 0.72 : 0.55;
    if (sets.count > 0) confidence += 0.15;
    if (samples) confidence += 0.04;
    if (backup) confidence += 0.02;
    p.Confidence = clampConfidence(confidence);
    p.Source = projectInfo ? "ableton-project-info" : "live-set-folder";
    p.freshestSet = fallbackFreshest(path, sets.newest);
    p.DAW = "ableton";
  }
  out = std::move(p);
  return true;
}

bool detectAbletonProject(const std::vector<std::string>& roots, detectedProject& out) {
  std::set<std::string> walked;
  std::set<std::string> recorded;
  std::vector<detectedProject> found;
  for (const std::string& given : roots) {
    std::string root = base::cleanPath(given);
    // Compared after cleaning, so two spellings that clean to the same path are walked once.
    if (root == "." || !walked.insert(root).second) continue;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A root that is itself a link passes the check above but is never entered.
    if (!isRealDir(root)) continue;
    walkForProjects(root, base::baseName(root), 0, true, recorded, found);
  }
  if (found.empty()) return false;
  // The higher score wins, then the newer document, then the smaller path. No path occurs twice in
  // found, so the order is total and the result does not depend on the order of the roots.
  // Confidence plays no part.
  std::sort(found.begin(), found.end(), [](const detectedProject& a, const detectedProject& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.freshestSet != b.freshestSet) return a.freshestSet > b.freshestSet;
    return a.ProjectRoot < b.ProjectRoot;
  });
  out = found.front();
  return true;
}

// Whatever is not ".flp" counts as Ableton, an empty extension included.
std::string dawKindForExtension(const std::string& extension) {
  return base::toLower(extension) == ".flp" ? "fl-studio" : "ableton";
}

std::string dawDisplayName(const std::string& kind) {
  if (kind == "mixed") return "multiple DAWs";
  if (kind == "ableton") return "Ableton Live";
  if (kind == "fl-studio") return "FL Studio";
  return "an unknown DAW";
}

// Reads the top level only and passes over folders, even those that bear the extension. A folder
// that cannot be read returns the listing's error, distinct from finding no document.
base::Result<std::string> newestProjectDocumentPath(const std::string& root, const std::string& extension) {
  base::Result<std::vector<Entry>> entries = store::sortedDirectoryEntries(root, store::EntryDetail::kKind);
  if (!entries.ok()) return entries.error();
  std::string best;
  int64_t bestTime = kZeroTime;
  for (const Entry& e : *entries) {
    int64_t t = 0;
    std::string path = base::joinPath(root, e.name);
    if (e.isDir || !hasExtension(e.name, extension) || !lstatTime(path, t)) continue;
    // The strict comparison keeps the first of equally new files, which is the smaller name
    // because the entries come sorted. Testing best for emptiness accepts the first file whatever
    // its time.
    if (best.empty() || t > bestTime) {
      best = path;
      bestTime = t;
    }
  }
  if (best.empty()) {
    return base::Error::New("no " + dawDisplayName(dawKindForExtension(extension)) + " project document found in " + root);
  }
  return best;
}

base::Result<std::string> defaultAbletonSetPath(const std::string& root, size_t entryLimit) {
  struct candidate {
    std::string path;
    int64_t modTime;
  };
  // The newest set wins; at equal times the smaller path.
  auto newest = [](std::vector<candidate>& found) {
    // Needs at least one candidate, since it returns the front; both callers check that first.
    std::sort(found.begin(), found.end(), [](const candidate& a, const candidate& b) {
      if (a.modTime != b.modTime) return a.modTime > b.modTime;
      return a.path < b.path;
    });
    return found.front().path;
  };
  std::vector<Entry> top;
  if (!listFolder(root, top)) return base::Error::New("no Ableton Live Set found in " + root);
  // A set at the top level always wins over one in a subfolder, so the subfolders are searched
  // only when there is none.
  std::vector<candidate> direct;
  for (const Entry& e : top) {
    int64_t t = 0;
    std::string path = base::joinPath(root, e.name);
    if (!e.isDir && hasExtension(e.name, ".als") && lstatTime(path, t)) direct.push_back({path, t});
  }
  if (!direct.empty()) return newest(direct);

  std::vector<candidate> nested;
  // Counts the entries of every folder listed, the top one included, but is compared with the
  // limit only after a subfolder is read. With a limit of 1000, 990 entries at the top and 20 in a
  // subfolder make 1010, and the search stops before looking at those 20.
  size_t listed = top.size();
  bool tooMany = false;
  std::function<void(const std::string&, const std::vector<Entry>&, int)> walk =
      [&](const std::string& dir, const std::vector<Entry>& entries, int depth) {
        for (const Entry& e : entries) {
          if (tooMany) return;
          std::string path = base::joinPath(dir, e.name);
          int64_t t = 0;
          if (e.isDir) {
            // Folders at depth 4 are still read and deeper ones are not, the same reach as
            // countDocuments().
            if (shouldSkipOpenProjectDir(e.name) || depth + 1 > 4) continue;
            std::vector<Entry> inner;
            if (!listFolder(path, inner)) continue;
            listed += inner.size();
            if (listed > entryLimit) {
              tooMany = true;
              return;
            }
            // The depth test below leaves out the top level's files, which were already tried for
            // direct.
            walk(path, inner, depth + 1);
          } else if (depth > 0 && hasExtension(e.name, ".als") && lstatTime(path, t)) {
            nested.push_back({path, t});
          }
        }
      };
  walk(root, top, 0);
  // Tested before nested, so sets found up to the limit are not offered: a newer one may lie in
  // the part that was not searched.
  if (tooMany) {
    return base::Error::New("no Ableton Live Set found in " + root + " within its first " + std::to_string(entryLimit) +
                            " files; name the set to open");
  }
  if (nested.empty()) return base::Error::New("no Ableton Live Set found in " + root);
  return newest(nested);
}

// Returns an empty string for a folder that is not recognised as a project.
std::string detectedProjectDAW(const std::string& folder) {
  detectedProject project;
  return inspectSupportedProjectRoot(folder, project) ? project.DAW : std::string();
}

// Any kind but "fl-studio" takes the Ableton search, which goes into subfolders when the top level
// has no set; the FL Studio one stays at the top level.
base::Result<std::string> defaultProjectDocumentPathForDAW(const std::string& root, const std::string& kind) {
  if (kind == "fl-studio") return newestProjectDocumentPath(root, ".flp");
  return defaultAbletonSetPath(root);
}

// Tells apart having no folder to search from having searched without a find.
base::Error noDetectedProjectError(const std::vector<std::string>& roots) {
  return base::Error::New(roots.empty() ? "choose a supported DAW project folder" : "no supported DAW project folder found");
}

}  // namespace tamsel
