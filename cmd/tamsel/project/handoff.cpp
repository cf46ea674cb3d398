/*
 * Keeps the handoff file through its whole life: written whole, read under a size limit, judged
 * for age, and removed when stale, withdrawn or past its deadline. Detection and the ideas lookup
 * both go through readAbletonProjectHandoff and handoffExpired before trusting the target folder.
 * Other processes may replace the file at any moment, so the removals on a bad read or a
 * withdrawal first check that the file is still the one meant.
 */
#include "cmd/tamsel/project/handoff.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "internal/base/json_reader.h"
#include "internal/base/json_record.h"
#include "internal/base/json_writer.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

namespace {

constexpr auto kHandoffLifetime = std::chrono::seconds(600);
// A handoff holds two paths and a time; anything far larger is not one.
constexpr int64_t kHandoffMaxBytes = 64 << 10;

}  // namespace

// One field list serves both writeJSON and readJSON, so a field added here is written and read
// under the same name.
template <class Fields>
void recordFields(Fields& f, abletonProjectHandoff& v) {
  f.fieldIfSet("currentProjectRoot", v.currentProjectRoot)
      .field("targetProjectRoot", v.targetProjectRoot)
      .field("targetSetPath", v.targetSetPath)
      .fieldIfSet("idea", v.idea)
      .fieldIfSet("pluginInstance", v.pluginInstance)
      .field("createdAt", v.createdAt)
      .fieldIfSet("confirmBy", v.confirmBy);
}

void writeJSON(base::json::Writer& w, const abletonProjectHandoff& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, abletonProjectHandoff& out) {
  return base::json::readRecord(v, "abletonProjectHandoff", out);
}

std::string defaultAbletonProjectHandoffPath() { return base::pelmoSupportFilePath("ableton-open-handoff.json"); }

base::Error writeAbletonProjectHandoff(const abletonProjectHandoff& handoff) {
  std::string path = defaultAbletonProjectHandoffPath();
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  // The folder must exist before the atomic write, which puts its file there.
  if (std::string err = base::makePerUserFolder(base::dirName(path)); !err.empty()) return base::Error::New(err);
  auto text = base::json::marshal(handoff, base::json::Style::Indented);
  if (!text.ok()) return text.error();
  return store::writeFileAtomically(path, *text + "\n", 0600);
}

// Leaves out untouched when it returns false. The file's identity is taken before the read, so
// that the removal at the end can tell whether the bytes judged stale still belong to the file now
// in place.
bool readAbletonProjectHandoff(abletonProjectHandoff& out) {
  const std::string path = defaultAbletonProjectHandoffPath();
  base::Result<store::FileInfo> before = store::lstatPath(path);
  if (!before.ok()) return false;
  // The guarded reader: a pipe or a huge file in its place must not hang or flood the helper.
  base::Result<std::string> bytes = store::readFileBytes(path, kHandoffMaxBytes);
  // An oversized file goes on to the removal below, since it cannot be a handoff. Other read
  // errors say nothing about the content, so they leave the file alone.
  if (!bytes.ok() && !bytes.error().is(store::kRecordTooLarge)) return false;
  base::Result<abletonProjectHandoff> decoded =
      bytes.ok() ? base::json::unmarshal<abletonProjectHandoff>(*bytes) : base::Result<abletonProjectHandoff>(bytes.error());
  if (decoded.ok() && !base::trimSpace(decoded->targetProjectRoot).empty()) {
    out = std::move(*decoded);
    return true;
  }
  // Writers replace the file whole, so one that does not decode (or names no target) was never a
  // handoff being written: it is stale. It goes unless a writer replaced it in the meantime.
  base::Result<store::FileInfo> now = store::lstatPath(path);
  // A writer's rename brings in another inode, and the modification time to the nanosecond catches
  // a rewrite in place.
  if (now.ok() && now->device == before->device && now->inode == before->inode &&
      now->mtimeSec == before->mtimeSec && now->mtimeNsec == before->mtimeNsec) {
    (void)clearAbletonProjectHandoff();
  }
  return false;
}

// A file already gone counts as success, so clearing twice, or after another process did, is no
// error.
base::Error clearAbletonProjectHandoff() {
  std::string path = defaultAbletonProjectHandoffPath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Error::FromErrno(errno, "remove", path);
  return {};
}

void withdrawAbletonProjectHandoff(const abletonProjectHandoff& written) {
  abletonProjectHandoff current;
  if (!readAbletonProjectHandoff(current)) return;
  if (current.createdAt != written.createdAt || current.targetProjectRoot != written.targetProjectRoot) return;
  (void)clearAbletonProjectHandoff();
}

// An empty or unreadable "confirmBy" starts no task, so a handoff without a deadline simply runs
// out its 600 s.
void withdrawAbletonProjectHandoffAtDeadline(const abletonProjectHandoff& written) {
  auto deadline = base::parseRFC3339(written.confirmBy);
  const std::string path = defaultAbletonProjectHandoffPath();
  if (!deadline.ok() || path.empty()) return;
  // A detached task: nothing is waited for at the run's end, and a run that ends first leaves a
  // handoff whose "confirmBy" every reader still honours. It looks only at the file it was
  // written to, and removes only that handoff.
  std::thread([written, path, at = *deadline] {
    std::this_thread::sleep_until(at);
    // Reads the bytes directly instead of calling readAbletonProjectHandoff, which would remove an
    // undecodable file; this task may remove nothing but its own handoff.
    base::Result<std::string> bytes = store::readFileBytes(path, kHandoffMaxBytes);
    if (!bytes.ok()) return;
    base::Result<abletonProjectHandoff> current = base::json::unmarshal<abletonProjectHandoff>(*bytes);
    if (!current.ok() || current->createdAt != written.createdAt ||
        current->targetProjectRoot != written.targetProjectRoot) {
      return;
    }
    (void)::unlink(path.c_str());
  }).detach();
}

// "confirmBy" can only shorten the life, as the 600 s limit is checked as well. For a handoff
// created at 12:00:00 with "confirmBy" 12:00:15, 12:00:15 is still fresh and 12:00:16 is expired;
// without "confirmBy" it lasts through 12:10:00. A time that does not parse counts as expired.
bool handoffExpired(const abletonProjectHandoff& handoff, base::TimePoint now) {
  auto created = base::parseRFC3339(handoff.createdAt);
  if (!created.ok()) return true;
  if (!handoff.confirmBy.empty()) {
    auto deadline = base::parseRFC3339(handoff.confirmBy);
    if (!deadline.ok() || now > *deadline) return true;
  }
  return now - *created > kHandoffLifetime;
}

bool isSupportedOpenProjectDocument(const std::string& path) {
  std::string ext = base::toLower(base::pathExt(base::baseName(path)));
  if (ext != ".als" && ext != ".flp") return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool sameFilesystemPath(const std::string& a, const std::string& b) {
  auto absA = base::absPath(a);
  auto absB = base::absPath(b);
  // If either path cannot be made absolute, both are compared in cleaned form, so an absolute path
  // is never held against a relative one.
  if (absA.ok() && absB.ok()) return *absA == *absB;
  return base::cleanPath(a) == base::cleanPath(b);
}

// An expired handoff is removed, but one that fails a later check stays on disk. out is set only
// once every check has passed.
bool detectAbletonProjectHandoff(detectedProject& out) {
  abletonProjectHandoff handoff;
  if (!readAbletonProjectHandoff(handoff)) return false;
  if (handoffExpired(handoff, base::systemClock().now())) {
    clearAbletonProjectHandoff();
    return false;
  }
  auto target = base::absPath(handoff.targetProjectRoot);
  struct stat st {};
  if (!target.ok() || ::stat(target->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!handoff.targetSetPath.empty()) {
    auto document = base::absPath(handoff.targetSetPath);
    if (!document.ok()) return false;
    auto rel = base::relPath(*target, *document);
    // The set must lie inside the target: for target /m/Song, the document /m/Other/a.als gives
    // "../Other/a.als" and is refused. Testing for "../" with its slash lets a folder named
    // "..old" inside the target pass.
    if (!rel.ok() || *rel == ".." || rel->starts_with("../")) return false;
    if (!isSupportedOpenProjectDocument(*document)) return false;
  }
  detectedProject project;
  if (!inspectSupportedProjectRoot(*target, project)) return false;
  // The inspection's own source and confidence are replaced, because the folder was named by a
  // request rather than found by searching; score and freshestSet stay as inspected.
  project.Source = project.DAW == "ableton" ? "ableton-open-handoff" : "project-open-handoff";
  project.Confidence = 0.99;
  out = std::move(project);
  return true;
}

// With a fresh handoff from /m/A to /m/B, both /m/A and /m/B give /m/B, while /m/C gives itself.
// An expired handoff is ignored here, not removed.
std::string resolveProjectRootForIdeas(const std::string& root) {
  auto absRoot = base::absPath(root);
  if (!absRoot.ok()) return root;
  abletonProjectHandoff handoff;
  if (!readAbletonProjectHandoff(handoff) || handoffExpired(handoff, base::systemClock().now())) return *absRoot;
  auto target = base::absPath(handoff.targetProjectRoot);
  if (!target.ok() || target->empty()) return *absRoot;
  if (sameFilesystemPath(*absRoot, *target)) return *target;
  if (!handoff.currentProjectRoot.empty()) {
    auto current = base::absPath(handoff.currentProjectRoot);
    if (current.ok() && sameFilesystemPath(*absRoot, *current)) return *target;
  }
  return *absRoot;
}

}  // namespace tamsel
