/*
 * Decides which files outside a project may be bundled into it, and finds paths in a checkpoint
 * that a Mac or Windows folder could not keep apart. The sample and device rules first check the
 * kind of file, then share externalFileRefusal for its place and size, where an empty text means
 * no objection. Places are compared as lower-cased paths, with the user's home looked up on each
 * call. The collision check is separate and compares the paths of a commit by their
 * checkoutPathKey.
 */
#include "internal/store/scan/sample_policy.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/objects/objects.h"

namespace store {

namespace {

// Compared exactly with the result of lowerExt, so an entry must be in lower case and include its
// dot.
constexpr std::array<std::string_view, 16> kAudioExtensions = {
    ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".mp3", ".ogg",
    ".oga", ".m4a",  ".mp4", ".aac",  ".mov",  ".rx2",  ".rex", ".rcy"};

// Each entry covers the folder itself and whatever lies below it. Both "/etc" and "/private/etc"
// are listed because macOS keeps the first as a link to the second.
constexpr std::array<std::string_view, 12> kProtectedFolders = {
    "/System", "/etc", "/private/etc", "/usr", "/bin", "/sbin", "/dev", "/var/db", "/private/var/db", "/proc",
    "/sys",    "/root"};
// The one protected folder that is a person's home: root's, where a producer working as root keeps
// projects and samples.
constexpr std::string_view kAdministratorHome = "/root";

// The extension of the last path element, from its last ".", lower-cased.
std::string lowerExt(std::string_view path) {
  std::string base = base::baseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  return base::toLower(std::string_view(base).substr(dot));
}

// Expects a relative path from base::relPath. Only a whole ".." element leads outside, so a name
// such as "..takes/a.wav" is still inside, and so is "." for the folder itself.
bool insideRel(const std::string& rel) { return rel != ".." && rel.rfind("../", 0) != 0; }

// HOME wins over the password database. An empty result means no home is known, and callers then
// skip their home rules.
std::string homeFolder() {
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace

CollectionVerdict sampleCollectionRule(const std::string& realPath, const FileInfo& info) {
  std::string reason = sampleCollectionRefusal(realPath, info);
  return {reason, reason.empty()};
}

// The refusal carries a reason to show, except for a device inside Live, which is turned down with
// an empty one. Callers must therefore go by the flag and not by whether the reason is empty.
CollectionVerdict deviceCollectionRule(const std::string& realPath, const FileInfo& info) {
  // Devices that ship inside the DAW are there on every computer with it: nothing to bundle.
  if (insideLiveApplication(realPath)) return {"", false};
  if (lowerExt(realPath) != ".amxd") return {"it is not a Max for Live device", false};
  if (std::string reason = externalFileRefusal(realPath, info); !reason.empty()) return {reason, false};
  return {"", true};
}

std::string sampleCollectionRefusal(const std::string& path, const FileInfo& info) {
  std::string ext = lowerExt(path);
  bool audio = false;
  for (std::string_view e : kAudioExtensions) audio = audio || e == ext;
  if (!audio) return "it is not an audio file";
  return externalFileRefusal(path, info);
}

// A file of exactly the limit passes. The place is checked before the size, so a file that fails
// both is refused for its place.
std::string externalFileRefusal(const std::string& path, const FileInfo& info) {
  if (inProtectedSampleLocation(path)) return "it is in a hidden or system folder";
  if (info.size > kMaxCollectedSampleSize) return "it is larger than " + sampleSizeLabel(kMaxCollectedSampleSize);
  return "";
}

namespace {

bool inProtectedFolder(const std::string& path) {
  for (std::string_view folder : kProtectedFolders) {
    if (pathWithinFold(std::string(folder), path)) return true;
  }
  return false;
}

// A path inside the producer's home folder (not the home itself). A home that lies in a system
// folder counts only when it is the administrator's (/root, for a producer working as root): a
// service account's home such as /bin or /dev, or "/", stays the system's.
bool insideOwnHome(const std::string& path) {
  const std::string home = homeFolder();
  if (home.empty()) return false;
  // The home is tried as written and with its links resolved, because the path may have come in
  // either form.
  for (const std::string& h : {base::cleanPath(home), resolveExistingAncestors(home)}) {
    // With "/" as home every absolute path would count as the user's own, and the system folders
    // would lose their protection.
    if (h.empty() || h == "/") continue;
    if (inProtectedFolder(h) && !pathWithinFold(std::string(kAdministratorHome), h)) continue;
    auto rel = base::relPath(base::toLower(h), base::toLower(path));
    if (rel.ok() && *rel != "." && insideRel(*rel)) return true;
  }
  return false;
}

}  // namespace

// With /root as home, "/root/samples/kick.wav" is the user's own and passes. For another user the
// same path is in a system folder.
bool inSystemFolder(const std::string& path) { return inProtectedFolder(path) && !insideOwnHome(path); }

bool inProtectedSampleLocation(const std::string& path) {
  if (inSystemFolder(path)) return true;
  std::string home = homeFolder();
  if (home.empty()) return false;
  for (const std::string& h : {home, resolveExistingAncestors(home)}) {
    auto rel = base::relPath(base::toLower(h), base::toLower(path));
    // Outside paths must be dropped before the test for a leading dot, since their relative form
    // starts with ".." and would pass for hidden. Only the first element below the home counts:
    // with home "/home/me", "/home/me/.cache/a.wav" is hidden.
    if (!rel.ok() || *rel == "." || !insideRel(*rel)) continue;
    if (rel->front() == '.') return true;
  }
  return false;
}

// Looks for one whole path element that starts with "ableton live" and ends with ".app" in any
// letter case, as in "/Applications/Ableton Live Suite.app/Contents/x.amxd".
bool insideLiveApplication(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string part = base::toLower(path.substr(start, end - start));
    if (part.rfind("ableton live", 0) == 0 && part.size() >= 4 && part.compare(part.size() - 4, 4, ".app") == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Only whole multiples of 1073741824 bytes are shortened: 2147483648 gives "2 GB", 1500 gives
// "1500 bytes".
std::string sampleSizeLabel(int64_t bytes) {
  constexpr int64_t kGiB = 1073741824LL;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GB";
  return std::to_string(bytes) + " bytes";
}

// Compares by path elements, so "/usr" holds "/usr/lib" and itself but not "/usrlocal". Paths that
// cannot be related count as outside.
bool pathWithinFold(const std::string& folder, const std::string& path) {
  auto rel = base::relPath(base::toLower(folder), base::toLower(path));
  return rel.ok() && insideRel(*rel);
}

// Paths with equal keys are treated as one entry on such a disk: "Kick.wav" and "kick.WAV" both
// give "kick.wav".
std::string checkoutPathKey(std::string_view path) { return base::toLower(base::nfc(path)); }

std::string PathCollisionError::Error() const {
  std::string second = Folder ? "the folder " + base::quote(Second) : base::quote(Second);
  // The order matters: equal names also have equal composed forms, and capitalization is what
  // remains once the other two are ruled out.
  std::string how;
  if (First == Second) {
    how = "share one name";
  } else if (base::nfc(First) == base::nfc(Second)) {
    how = "are the same name written in two Unicode forms";
  } else {
    how = "differ only in capitalization";
  }
  return "this checkpoint has both " + base::quote(First) + " and " + second + ", which " + how +
         "; a Mac or Windows folder stores them under one name, so one would overwrite the other. Rename one of them "
         "where both exist and save a new checkpoint";
}

std::optional<PathCollisionError> checkoutPathCollision(const Commit* commit) {
  if (commit == nullptr) return std::nullopt;
  std::vector<std::string> paths;
  if (commit->Files) {
    for (const FileEntry& f : *commit->Files) paths.push_back(f.Path);
  }
  // Sorting makes the reported pair independent of the order in the commit.
  std::sort(paths.begin(), paths.end());
  // Both maps go from key to the first spelling seen, so the message can quote the names as they
  // were saved.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> folders;
  for (const std::string& p : paths) {
    std::string key = checkoutPathKey(p);
    if (auto it = files.find(key); it != files.end()) return PathCollisionError{it->second, p, false};
    if (auto it = folders.find(key); it != folders.end()) return PathCollisionError{p, it->second, true};
    files[key] = p;
    // Visits each parent folder, "Sub" and then "Sub/a" for "Sub/a/x.wav", as a file may clash
    // with any of them.
    for (int64_t slash = nextSlash(p, -1); slash >= 0; slash = nextSlash(p, slash)) {
      std::string prefix = p.substr(0, static_cast<size_t>(slash));
      std::string prefixKey = checkoutPathKey(prefix);
      if (auto it = files.find(prefixKey); it != files.end()) return PathCollisionError{it->second, prefix, true};
      // Two spellings of one folder merge into one folder on such systems and lose nothing.
      folders.emplace(prefixKey, prefix);
    }
  }
  // Folders without files appear only in this list, so they are checked against the files here.
  if (commit->Directories) {
    for (const DirectoryEntry& d : *commit->Directories) {
      if (d.Path.empty()) continue;
      if (auto it = files.find(checkoutPathKey(d.Path)); it != files.end()) {
        return PathCollisionError{it->second, d.Path, true};
      }
    }
  }
  return std::nullopt;
}

// Gives the next slash after pos, or -1 when there is none. For "a/b/c", -1 gives 1, 1 gives 3 and
// 3 gives -1.
int64_t nextSlash(std::string_view path, int64_t pos) {
  size_t from = pos < 0 ? 0 : static_cast<size_t>(pos) + 1;
  if (from > path.size()) return -1;
  size_t found = path.find('/', from);
  return found == std::string_view::npos ? -1 : static_cast<int64_t>(found);
}

}  // namespace store
