/*
 * Works out where objects and manifests live, creates the folders for them and stores byte strings
 * under their SHA-256 id. A project's library lies beside its repository folder, and a global
 * library serves all projects; both must stay apart from the disposable cache, whose trim deletes
 * files. Functions that hand out a library path for use therefore check the separation first, then
 * refuse links or other file types on the way. The plain path builders only join text and check
 * nothing. New folders and files are flushed together with the folder that names them, so that a
 * finished store survives a crash.
 */
#include "internal/store/objects/objects.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <random>
#include <set>
#include <vector>

#include "internal/base/parallel_jobs.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/fs/checked_folders.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/fs/temporary_files.h"

namespace store {

namespace {

// Folder flushes mostly wait for the disk, which takes several at once about as fast as one.
constexpr size_t kLibraryFolderFlushers = 8;
constexpr const char* kSeparateDirs = "project snapshot library and disposable cache must use separate directories";

std::string digestOf(std::string_view id) { return std::string(objectDigest(id)); }

// The two-digit folder names of a digest. A malformed id that is too short gives empty names
// (a path that names no object) instead of failing: callers check ids before they trust paths.
std::string digestPart(const std::string& digest, size_t at) {
  // The test matters because substr throws when the start lies beyond the end, as it would for a
  // one-character digest and at = 2.
  return at < digest.size() ? digest.substr(at, 2) : std::string();
}

// Gives up to 12 digits, without padding. The generator is thread_local, so threads need no lock
// around it. The result may repeat, so callers must create their file with O_EXCL and try again on
// a clash.
std::string randomDigits() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000000ULL);
}

// An empty HOME counts as unset; the password database is asked next.
base::Result<std::string> homeFolder() {
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (struct passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return base::Error::New("cannot find the home folder");
}

// The last element in upper case; when that changes nothing, in lower case.
std::string changedCase(const std::string& name) {
  std::string upper;
  std::string lower;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  while (pos < size) {
    utf8proc_int32_t rune = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &rune);
    // A byte that is not valid UTF-8 is copied to both results as it is. Stepping on by one byte
    // keeps the loop moving.
    if (n <= 0) {
      upper.push_back(name[static_cast<size_t>(pos)]);
      lower.push_back(name[static_cast<size_t>(pos)]);
      ++pos;
      continue;
    }
    base::appendRune(upper, static_cast<char32_t>(utf8proc_toupper(rune)));
    base::appendRune(lower, static_cast<char32_t>(utf8proc_tolower(rune)));
    pos += n;
  }
  if (upper != name) return upper;
  return lower;
}

// One existing folder on the way up from a path: suffix is what remains from there down to the
// original path, or "." when the path itself exists.
struct ancestor {
  std::string path;
  std::string suffix;
  FileInfo info;
};

// Lists the existing levels from the nearest up to the root. For /a/b/c where only /a exists, the
// result is {"/a", "b/c"} and then {"/", "a/b/c"}. Levels that cannot be read are left out. The
// loop ends where dirName returns its own argument.
std::vector<ancestor> existingAncestors(const std::string& path) {
  std::vector<ancestor> out;
  std::string current = base::cleanPath(path);
  std::string suffix;
  for (;;) {
    auto info = statPath(current);
    if (info.ok()) out.push_back({current, suffix.empty() ? "." : suffix, *info});
    std::string parent = base::dirName(current);
    if (parent == current) break;
    std::string name = base::baseName(current);
    suffix = suffix.empty() ? name : name + "/" + suffix;
    current = parent;
  }
  return out;
}

// Compares identity instead of names, so two spellings or a link and its destination count as one.
// A FileInfo that was not filled in matches nothing.
bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.valid && b.valid && a.device == b.device && a.inode == b.inode;
}

// Compares text without touching the disk. The added slash keeps "ab" from counting as inside "a";
// a base of "." holds everything that does not climb out through "..".
bool relativeWithin(const std::string& base, const std::string& path) {
  std::string b = base::cleanPath(base);
  std::string p = base::cleanPath(path);
  if (b == ".") return p != ".." && !p.starts_with("../");
  return p == b || p.starts_with(b + "/");
}

}  // namespace

std::string mainProjectFolder(const std::string& projectFolder) {
  return base::dirName(repositoryRoot(projectFolder));
}

std::string projectObjectLibraryRoot(const std::string& projectFolder) {
  return base::joinPath(mainProjectFolder(projectFolder), kLibraryDirName);
}

// A digest starting "abcd" is stored as objects/sha256/ab/cd/abcd... in the library. The id is not
// checked here, so the result of a malformed id must not be used for writing.
std::string objectPath(const std::string& projectFolder, std::string_view id) {
  std::string d = digestOf(id);
  return base::joinPath(projectObjectLibraryRoot(projectFolder),
                  "objects/sha256/" + digestPart(d, 0) + "/" + digestPart(d, 2) + "/" + d);
}

// Same layout as objectPath, but inside the repository folder instead of the library beside it.
std::string legacyObjectPath(const std::string& projectFolder, std::string_view id) {
  std::string d = digestOf(id);
  return base::joinPath(repositoryRoot(projectFolder), "objects/sha256/" + digestPart(d, 0) + "/" + digestPart(d, 2) + "/" + d);
}

// Manifests are split by one pair of digits only, and the file name carries the whole digest plus
// ".json".
std::string manifestPath(const std::string& projectFolder, std::string_view id) {
  std::string d = digestOf(id);
  return base::joinPath(repositoryRoot(projectFolder), "manifests/" + digestPart(d, 0) + "/" + d + ".json");
}

// True as well when both paths are equal. Two relative paths are compared as text; otherwise the
// relative path decides, and if none can be formed the answer is no. Testing for ".." and "../"
// separately leaves a child named "..x" inside.
bool pathWithin(const std::string& base, const std::string& path) {
  if (!base::isAbsPath(base) && !base::isAbsPath(path)) return relativeWithin(base, path);
  auto rel = base::relPath(base, path);
  if (!rel.ok()) return false;
  return *rel != ".." && !rel->starts_with("../");
}

// Looks the folder up again under a name with changed case. Only if that finds the same inode does
// the volume ignore case; a different folder or none means it does not. The root has no name to
// vary and answers false, which also ends the recursion.
bool directoryIgnoresCase(const std::string& folder, const FileInfo& info) {
  std::string clean = base::cleanPath(folder);
  std::string parent = base::dirName(clean);
  if (parent == clean) return false;
  std::string name = base::baseName(clean);
  std::string changed = changedCase(name);
  if (changed == name) {
    // No cased letters: the parent's volume decides.
    auto parentInfo = statPath(parent);
    if (!parentInfo.ok()) return false;
    return directoryIgnoresCase(parent, *parentInfo);
  }
  auto other = statPath(base::joinPath(parent, changed));
  return other.ok() && sameFile(*other, info);
}

// Decides in three steps, each catching what the one before cannot see: the paths as written, then
// shared ancestors by identity, then names differing only in case. True if either path equals or
// contains the other.
bool objectStoragePathsOverlap(const std::string& a, const std::string& b) {
  if (pathWithin(a, b) || pathWithin(b, a)) return true;
  auto left = existingAncestors(a);
  auto right = existingAncestors(b);
  // Links make one folder reachable under two names. If /x/link leads to /x/real, then /x/link/lib
  // and /x/real/lib/cache meet in the same inode with the suffixes "lib" and "lib/cache", and the
  // first contains the second.
  for (const auto& l : left) {
    for (const auto& r : right) {
      if (!sameFile(l.info, r.info)) continue;
      if (relativeWithin(l.suffix, r.suffix) || relativeWithin(r.suffix, l.suffix)) return true;
    }
  }
  // Parts that do not exist yet have no inode to compare. When both paths hang from the same
  // nearest existing folder and it ignores case, "Lib" and "lib/cache" would become nested once
  // created, so the suffixes are compared in lower case.
  if (!left.empty() && !right.empty() && sameFile(left.front().info, right.front().info) &&
      directoryIgnoresCase(left.front().path, left.front().info)) {
    std::string l = base::toLower(left.front().suffix);
    std::string r = base::toLower(right.front().suffix);
    if (relativeWithin(l, r) || relativeWithin(r, l)) return true;
  }
  return false;
}

// Creates missing parents first, by recursion, and flushes the parent after each mkdir so that the
// new entry is on disk before anything is put below it. Existing folders are accepted through
// links; callers that need real folders check with lstatPath themselves.
base::Error makeDurableLibraryDirectories(const std::string& folder) {
  std::string clean = base::cleanPath(folder);
  auto info = statPath(clean);
  if (info.ok()) {
    if (info->isDir()) return {};
    return base::Error::New("snapshot library parent is not a directory");
  }
  if (!info.error().is(base::kNotFound)) return info.error();
  std::string parent = base::dirName(clean);
  if (parent != clean) {
    if (auto err = makeDurableLibraryDirectories(parent)) return err;
  }
  // EEXIST is accepted because another process may have made the folder since the check above. The
  // parent is flushed in that case too.
  if (mkdir(clean.c_str(), 0700) != 0 && errno != EEXIST) return base::Error::FromErrno(errno, "mkdir", clean);
  return syncCloudStorageDirectory(parent);
}

namespace {

// The folder that holds the project's store and library, once the library is known to share no
// folder with the disposable cache.
base::Result<std::string> separatedLibraryMain(const std::string& projectFolder) {
  auto cacheRoot = configuredCloudObjectCacheRoot();
  if (!cacheRoot.ok()) return cacheRoot.error();
  const std::string main = mainProjectFolder(projectFolder);
  const std::string library = base::joinPath(main, kLibraryDirName);
  // A pair that passed before skips the costly comparison. Only success is noted, so a refused
  // pair is compared again on the next call.
  if (checkedSeparateLibrary(library, *cacheRoot)) return main;
  // Links are resolved first, as far as the paths exist, so the comparison sees where the data
  // would really land.
  if (objectStoragePathsOverlap(resolveExistingAncestors(library), resolveExistingAncestors(*cacheRoot))) {
    return base::Error::New(kSeparateDirs);
  }
  noteSeparateLibrary(library, *cacheRoot);
  return main;
}

// A folder of the library that must be a real directory: whether it was missing.
base::Result<bool> makeLibraryFolder(const std::string& folder) {
  if (checkedRealFolder(folder)) return false;
  auto info = lstatPath(folder);
  if (info.ok()) {
    if (!info->isDir()) return base::Error::New("project snapshot library must use real directories: " + folder);
    noteRealFolder(folder);
    return false;
  }
  if (!info.error().is(base::kNotFound)) return info.error();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::Error::FromErrno(errno, "mkdir", folder);
  return true;
}

}  // namespace

// Prepares the folders for many objects with few flushes. For digests starting "abcd" and "abef"
// in an empty library, three folders are made but only two flushed: the root, which gained "ab",
// and "ab", which gained "cd" and "ef". The set drops the repeated entry.
base::Error makeLibraryObjectFolders(const std::string& projectFolder, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto main = separatedLibraryMain(projectFolder);
  if (!main.ok()) return main.error();
  const std::string root = base::joinPath(*main, std::string(kLibraryDirName) + "/objects/sha256");
  if (auto err = makeDurableLibraryDirectories(root)) return err;
  // Every folder is made first; then each folder that gained one is flushed once.
  std::set<std::string> changed;
  for (const std::string& id : ids) {
    // Must come before the substr calls, which count on a digest of full length.
    if (!validObjectID(id)) return base::Error::New("invalid project library object ID");
    const std::string d = digestOf(id);
    const std::string outer = base::joinPath(root, d.substr(0, 2));
    auto madeOuter = makeLibraryFolder(outer);
    if (!madeOuter.ok()) return madeOuter.error();
    if (*madeOuter) changed.insert(root);
    auto madeInner = makeLibraryFolder(base::joinPath(outer, d.substr(2, 2)));
    if (!madeInner.ok()) return madeInner.error();
    if (*madeInner) changed.insert(outer);
  }
  const std::vector<std::string> folders(changed.begin(), changed.end());
  return base::runJobsAtOnce(folders.size(), kLibraryFolderFlushers,
                             [&](size_t i) { return syncCloudStorageDirectory(folders[i]); });
}

// Returns the path for an object and makes sure its folder exists. The object itself may be
// missing, but if something is there it must be a regular file; links are refused at every level
// below the main project folder.
base::Result<std::string> ProjectObjectLibraryPath(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid project library object ID");
  auto separated = separatedLibraryMain(projectFolder);
  if (!separated.ok()) return separated.error();
  const std::string& main = *separated;
  const std::string d = digestOf(id);
  std::string current = main;
  for (const std::string& part : {std::string(kLibraryDirName), std::string("objects"), std::string("sha256"),
                                  d.substr(0, 2), d.substr(2, 2)}) {
    current = base::joinPath(current, part);
    if (checkedRealFolder(current)) continue;
    auto info = lstatPath(current);
    if (!info.ok() && info.error().is(base::kNotFound)) {
      if (auto err = makeDurableLibraryDirectories(current)) return err;
      // Looks again because the creation step accepts a folder reached through a link, while the
      // library must consist of real directories.
      info = lstatPath(current);
    }
    if (!info.ok()) return info.error();
    if (!info->isDir()) return base::Error::New("project snapshot library must use real directories: " + current);
    noteRealFolder(current);
  }
  std::string target = base::joinPath(current, d);
  auto info = lstatPath(target);
  if (!info.ok()) {
    if (info.error().is(base::kNotFound)) return target;
    return info.error();
  }
  if (!info->isRegular()) return base::Error::New("invalid project snapshot object file");
  return target;
}

// Without store only the id is computed and no file is touched. Otherwise the bytes go to a
// temporary file in the target's own folder, are flushed and then renamed, so a reader finds the
// old state or the complete object, not half of one.
base::Result<std::string> hashBytesAndMaybeStore(const std::string& projectFolder, std::string_view bytes,
                                                 bool store) {
  std::string id = base::objectId(bytes);
  if (!store) return id;
  auto targetResult = ProjectObjectLibraryPath(projectFolder, id);
  if (!targetResult.ok()) return targetResult.error();
  const std::string& target = *targetResult;
  // An existing file is reused only if its content hashes to the id; a damaged one is replaced by
  // the rename below.
  if (auto existing = processFileCache().hash(target, false); existing.ok() && existing->blob == id) return id;

  const std::string dir = base::dirName(target);
  if (auto err = mkdirAll(dir, 0755)) return err;
  auto owner = temporaryOwner(repositoryRoot(projectFolder));
  if (!owner.ok()) return owner.error();
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already in use, and the loop then draws another. Any other error ends
  // the attempt.
  for (;;) {
    temp = base::joinPath(dir, ".object-" + *owner + "-" + randomDigits());
    fd = platform::openNoFollow(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) return base::Error::FromErrno(errno, "create", temp);
  }
  // The error is built before this runs, so close and unlink cannot overwrite the errno it was
  // made from.
  auto fail = [&](base::Error err) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return err;
  };
  // write may take fewer bytes than offered, so each round continues where the last one stopped; a
  // call interrupted by a signal is repeated.
  for (size_t written = 0; written < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::Error::FromErrno(errno, "write", temp));
    }
    written += static_cast<size_t>(n);
  }
  // The flush has to come before the rename. Otherwise a crash could leave the final name pointing
  // at content that never reached the disk.
  if (int e = platform::fullSync(fd); e != 0) return fail(base::Error::FromErrno(e, "sync", temp));
  int closeResult = close(fd);
  // Cleared before the result is looked at, so that fail does not close the descriptor a second
  // time.
  fd = -1;
  if (closeResult != 0) return fail(base::Error::FromErrno(errno, "close", temp));
  if (rename(temp.c_str(), target.c_str()) != 0) return fail(base::Error::FromErrno(errno, "rename", temp));
  // The hash remembered for this path may describe the file that was just replaced.
  processFileCache().invalidate(target);
  // Makes the rename itself durable. If this fails the object is already in place, but the caller
  // still gets an error.
  if (auto err = syncCloudStorageDirectory(dir)) return err;
  return id;
}

// A blank variable counts as unset, and a relative value is made absolute against the current
// folder.
base::Result<std::string> configuredCloudObjectLibraryRoot() {
  std::string root;
  if (const char* env = getenv("PELMO_OBJECT_LIBRARY_DIR"); env != nullptr) root = std::string(base::trimSpace(env));
  if (root.empty()) {
    auto home = homeFolder();
    if (!home.ok()) return home.error();
    root = base::joinPath(*home, ".pelmo/objects");
  }
  return base::absPath(root);
}

base::Error validateObjectStorageSeparation() {
  auto library = configuredCloudObjectLibraryRoot();
  if (!library.ok()) return library.error();
  auto cache = configuredCloudObjectCacheRoot();
  if (!cache.ok()) return cache.error();
  const std::string libraryRoot = resolveExistingAncestors(*library);
  const std::string cacheRoot = resolveExistingAncestors(*cache);
  // Climbs from the cache root to the file system root to find out whether it lies inside any
  // project's library, without having to know the projects. The name alone is not enough: the
  // folder must also contain objects/sha256. The name is compared in lower case, so other
  // spellings are caught too.
  for (std::string current = cacheRoot;;) {
    if (base::toLower(base::baseName(current)) == kLibraryDirName) {
      auto info = statPath(base::joinPath(current, "objects/sha256"));
      if (info.ok()) return base::Error::New(kSeparateDirs);
      if (!info.error().is(base::kNotFound)) return info.error();
    }
    std::string parent = base::dirName(current);
    if (parent == current) break;
    current = parent;
  }
  if (objectStoragePathsOverlap(libraryRoot, cacheRoot)) {
    return base::Error::New("snapshot library and disposable cache must use separate directories");
  }
  return {};
}

// Creates the library root when it is missing, but not the two-digit folder below it, so a writer
// still has to create that. This library splits by one pair of digits, unlike the two pairs of a
// project library.
base::Result<std::string> CloudObjectLibraryPath(std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid library object ID");
  auto root = configuredCloudObjectLibraryRoot();
  if (!root.ok()) return root.error();
  if (auto err = validateObjectStorageSeparation()) return err;
  auto info = lstatPath(*root);
  if (info.ok()) {
    if (!info->isDir()) return base::Error::New("snapshot library root must be a real directory");
  } else if (info.error().is(base::kNotFound)) {
    if (auto err = makeDurableLibraryDirectories(*root)) return err;
  } else {
    return info.error();
  }
  char resolved[PATH_MAX];
  // realpath needs an existing path, hence the creation above. The root itself was just checked
  // not to be a link; this resolves links among its parents.
  if (realpath(root->c_str(), resolved) == nullptr) return base::Error::FromErrno(errno, "realpath", *root);
  const std::string d = digestOf(id);
  const std::string dir = base::joinPath(resolved, d.substr(0, 2));
  // A missing folder or object file is fine here and below; only something of the wrong type, a
  // link included, or an unreadable entry is an error.
  auto dirInfo = lstatPath(dir);
  if (dirInfo.ok()) {
    if (!dirInfo->isDir()) return base::Error::New("invalid snapshot library object directory");
  } else if (!dirInfo.error().is(base::kNotFound)) {
    return dirInfo.error();
  }
  const std::string path = base::joinPath(dir, d);
  auto fileInfo = lstatPath(path);
  if (fileInfo.ok()) {
    if (!fileInfo->isRegular()) return base::Error::New("invalid snapshot library object file");
  } else if (!fileInfo.error().is(base::kNotFound)) {
    return fileInfo.error();
  }
  return path;
}

}  // namespace store
