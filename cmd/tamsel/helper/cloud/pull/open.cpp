#include "cmd/tamsel/helper/cloud/pull/open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/cloud/pull/pull_failure.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/open_mark.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/project/detection.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "cmd/tamsel/project/handoff.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/init.h"
#include "internal/store/records/config.h"

namespace tamsel {

base::Error readJSON(const base::json::Value& v, cloudOpenProjectRequest& out) {
  base::json::ObjectReader r(v, "cloudOpenProjectRequest");
  r.field("projectId", out.projectId).field("ownerUsername", out.ownerUsername);
  r.field("projectSlug", out.projectSlug).field("parentFolder", out.parentFolder);
  return r.error();
}

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trimSpace(text)); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// What the mark (state/open_mark.h) becomes when the open keeps its folder: the record that this helper made the
// folder for its project. An open retried into the same parent (its answer never reached the
// window) answers with that folder instead of making another; a copy of it, or another folder
// at its path, names another device or inode and is never taken for it.
constexpr const char* kOpenedRecordName = "cloud-opened";

std::string folderIdentity(const struct stat& st) {
  return "{\"device\":" + std::to_string(static_cast<uint64_t>(st.st_dev)) +
         ",\"inode\":" + std::to_string(static_cast<uint64_t>(st.st_ino)) + "}\n";
}

std::string openedRecordPath(const std::string& folder) {
  return base::joinPath(base::joinPath(folder, store::kStoreDirName), kOpenedRecordName);
}

// A kept folder's mark becomes its record; where that fails the mark goes all the same (a kept
// folder never keeps it).
base::Error keepOpenMarkAsRecord(const std::string& folder) {
  if (::rename(openMarkerPath(folder).c_str(), openedRecordPath(folder).c_str()) == 0) return {};
  return store::removeFile(openMarkerPath(folder));
}

// Makes the folder with its locked mark and notes it as being opened, here and in the per-user
// list of opens under way (so a helper started after a kill finds it).
base::Error beginOpenFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(openingMu);
  if (base::Error err = rememberPendingCloudOpen(folder)) {
    std::fprintf(stderr, "cloud open not noted as under way: %s\n", err.message().c_str());
  }
  // A folder that appeared meanwhile is someone else's: it is never removed (the list forgets it
  // again when the open ends).
  if (::mkdir(folder.c_str(), 0755) != 0) return base::Error::FromErrno(errno, "mkdir", folder);
  openingFolders()[folder] = -1;
  auto fail = [&](base::Error err) {
    discardFailedCloudOpen(folder);
    return err;
  };
  const std::string storeFolder = base::joinPath(folder, store::kStoreDirName);
  if (::mkdir(storeFolder.c_str(), 0755) != 0) return fail(base::Error::FromErrno(errno, "mkdir", storeFolder));
  // The mark appears whole and locked: it is written and locked under another name first.
  const std::string marker = openMarkerPath(folder);
  const std::string writing = marker + ".new";
  const int fd = ::open(writing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(base::Error::FromErrno(errno, "open", writing));
  openingFolders()[folder] = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(base::Error::FromErrno(errno, "lock", writing));
  struct stat made {};
  if (::lstat(folder.c_str(), &made) != 0) return fail(base::Error::FromErrno(errno, "stat", folder));
  const std::string mark = folderIdentity(made);
  if (::write(fd, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) {
    return fail(base::Error::FromErrno(errno == 0 ? EIO : errno, "write", writing));
  }
  if (::rename(writing.c_str(), marker.c_str()) != 0) return fail(base::Error::FromErrno(errno, "rename", writing));
  return {};
}

// The locked mark (or the record) names the folder it lies in.
bool markNamesFolder(int fd, const std::string& folder) {
  char text[128];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  struct stat st {};
  if (n <= 0 || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return std::string_view(text, static_cast<size_t>(n)) == folderIdentity(st);
}

bool recordNamesFolder(const std::string& folder) {
  const int fd = ::open(openedRecordPath(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool names = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && markNamesFolder(fd, folder);
  ::close(fd);
  return names;
}

// The pull of the open finished (its journal gone, the link marked as synced).
bool openPullCompleted(const std::string& folder) {
  base::Result<std::optional<store::CloudSyncJournal>> journal = store::LoadCloudSyncJournal(folder);
  if (!journal.ok() || journal->has_value()) return false;
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(folder);
  return link.ok() && link->has_value() && !(*link)->LastSyncAt.empty();
}

enum class openEnding { kept, removed, unsettled };

// Ends an open that did not end as planned (killed, or its pull failed), its mark held: a folder
// whose pull got as far as rewriting it takes the pull's heads and stays, without its mark; any
// other goes whole, whatever it holds (the open made it, and what it holds is the cloud's).
// When the pull's state cannot be read, nothing is touched.
openEnding settleOpenFolder(const std::string& folder) {
  base::Result<bool> finished = finishInterruptedCloudPull(folder);
  if (!finished.ok()) {
    std::fprintf(stderr, "cloud open left as it was: %s\n", finished.error().message().c_str());
    return openEnding::unsettled;
  }
  if (*finished || openPullCompleted(folder)) {
    if (base::Error err = keepOpenMarkAsRecord(folder)) return openEnding::unsettled;
    if (base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(folder); link.ok()) {
      (void)rememberCloudLocalProject(folder, *link);
    }
    return openEnding::kept;
  }
  (void)forgetCloudLocalProject(folder);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ec ? openEnding::unsettled : openEnding::removed;
}

// Ends the open's hold on its folder: a kept folder loses its mark first; an unsettled one
// stays in the list of opens under way, so the next start of the helper settles it.
void endOpenFolder(const std::string& folder, openEnding ending) {
  if (ending == openEnding::kept) (void)keepOpenMarkAsRecord(folder);
  std::lock_guard<std::mutex> lock(openingMu);
  auto it = openingFolders().find(folder);
  if (it != openingFolders().end()) {
    if (it->second >= 0) ::close(it->second);  // after the removal: a half-removed folder is never taken for left over
    openingFolders().erase(it);
  }
  if (ending != openEnding::unsettled) (void)forgetPendingCloudOpen(folder);
}

// What became of an open's folder. The caller holds openingMu; an abandoned folder comes with
// its mark locked (lock), so no one else takes it meanwhile.
enum class openFolderState { gone, kept, running, abandoned };
openFolderState inspectOpenFolder(const std::string& folder, int& lock) {
  lock = -1;
  if (openingFolders().count(folder)) return openFolderState::running;
  base::Result<store::FileInfo> info = store::lstatPath(folder);
  if (!info.ok() || !info->isDir()) return openFolderState::gone;
  base::Result<store::FileInfo> marker = store::lstatPath(openMarkerPath(folder));
  if (!marker.ok() || !marker->isRegular()) return openFolderState::kept;
  // An open of another helper holds the lock while it runs.
  lock = lockOpenMarker(folder);
  if (lock < 0) return openFolderState::running;
  if (markNamesFolder(lock, folder)) return openFolderState::abandoned;
  // A copy, or another folder at the path: not the folder an open made, and kept as it is but
  // for the mark, which would otherwise stay for good.
  (void)store::removeFile(openMarkerPath(folder));
  ::close(lock);
  lock = -1;
  return openFolderState::kept;
}

// Settles the folder when a killed open left it; gives what became of the folder (running while
// it cannot be settled yet).
openFolderState settleIfAbandoned(const std::string& folder) {
  std::lock_guard<std::mutex> guard(openingMu);
  int lock = -1;
  openFolderState state = inspectOpenFolder(folder, lock);
  if (state == openFolderState::abandoned) {
    const openEnding ending = settleOpenFolder(folder);
    ::close(lock);
    if (ending != openEnding::unsettled) (void)forgetPendingCloudOpen(folder);
    state = ending == openEnding::kept      ? openFolderState::kept
            : ending == openEnding::removed ? openFolderState::gone
                                            : openFolderState::running;
  }
  return state;
}

// A folder of the parent that an earlier open of the project made and kept (its record names it,
// its link is the project's), or one an open of it still writes.
struct earlierOpen {
  std::string folder;
  bool running = false;
};
std::optional<earlierOpen> findEarlierOpen(const std::string& parentFolder, const store::CloudProjectSummary& summary) {
  if (summary.ID.empty()) return std::nullopt;
  const std::string name = cloudProjectFolderName(summary);
  for (int n = 1; n <= 200; ++n) {
    const std::string candidate = base::joinPath(parentFolder, n == 1 ? name : name + " " + std::to_string(n));
    base::Result<store::FileInfo> info = store::lstatPath(candidate);
    if (!info.ok() || !info->isDir()) continue;
    // A killed open's folder is settled first: finished, it is the one to answer with.
    const openFolderState state = settleIfAbandoned(candidate);
    if (state == openFolderState::gone) continue;
    base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(candidate);
    if (!link.ok() || !link->has_value() || (*link)->ProjectID != summary.ID) continue;
    if (state == openFolderState::running) return earlierOpen{candidate, true};
    if (recordNamesFolder(candidate)) return earlierOpen{candidate, false};
  }
  return std::nullopt;
}

// The answer to an open retried after the first one kept its folder: that folder, opened in
// the DAW as the first open would have.
void answerEarlierOpen(HelperReply& reply, const store::Context& ctx, const std::string& folder,
                       const store::CloudProjectSummary& summary) {
  detectedProject detected;
  const std::string daw = inspectSupportedProjectRoot(folder, detected) ? detected.DAW : std::string();
  base::Result<std::string> document = defaultProjectDocumentPathForDAW(folder, daw);
  if (!document.ok()) {
    writeHelperError(reply, 400, document.error());
    return;
  }
  cloudProjectResponse answer;
  answer.ok = true;
  answer.state = "pulled";
  answer.message = "This cloud project was already opened into this folder. Opening it.";
  if (base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(folder); link.ok()) {
    answer.remote = *link;
    if (*link) {
      (void)rememberCloudLocalProject(folder, **link);
      // The folder may be behind the cloud by now (another computer synced since it was opened),
      // or hold what a killed pull left: the answer says how it stands, judged as the status
      // asked next judges it.
      (void)settleInterruptedCloudPull(folder, folderUse::reading);
      base::Result<cloudStatusResponse> status = cloudFolderStatus(
          ctx, folder,
          [&](const store::Context& c, const store::CloudRemote& remote) {
            return cachedCloudStatusPlan(c, folder, remote);
          },
          false);
      if (status.ok() && status->ok) {
        answer.state = status->state;
        answer.recommendedAction = status->recommendedAction;
        if (status->state != "synced") answer.warning = status->message;
      }
    }
  }
  if (base::Result<std::string> project = base::json::marshal(summary); project.ok()) answer.projectJSON = *project;
  answer.targetProjectRoot = folder;
  answer.targetSetPath = *document;
  const abletonProjectHandoff handoff{folder, folder, *document, "", base::formatRFC3339Nano(base::systemClock().now())};
  if (base::Error err = writeAbletonProjectHandoff(handoff)) {
    writeHelperError(reply, 400, base::Error::Wrap("prepare project handoff: " + err.message(), err));
    return;
  }
  startOpeningAbletonProject(*document, [handoff](const base::Error&) { withdrawAbletonProjectHandoff(handoff); });
  writeHelperJSON(reply, 200, answer);
}

}  // namespace

void removeAbandonedCloudOpens() {
  base::Result<std::vector<std::string>> listed = loadPendingCloudOpens();
  if (!listed.ok()) return;
  for (const std::string& folder : *listed) {
    if (settleIfAbandoned(folder) != openFolderState::running) (void)forgetPendingCloudOpen(folder);
  }
}

base::Result<store::CloudProjectSummary> fetchPluginCloudProject(const store::Context& ctx, const std::string& projectID,
                                                                 const std::string& ownerUsername,
                                                                 const std::string& projectSlug) {
  const std::string id = trimmed(projectID), owner = trimmed(ownerUsername), slug = trimmed(projectSlug);
  pluginCloudResponse reply;
  const std::string request = cloudActionRequest("getProject", [&](base::json::Writer& w) {
    base::json::field(w, "projectId", id);
    base::json::field(w, "ownerUsername", owner);
    base::json::field(w, "projectSlug", slug);
  });
  if (cloudActionResult sent = sendCloudAction(ctx, request, &reply)) return sent.error;
  store::CloudProjectSummary summary = reply.Project.summary();
  if (summary.ID.empty()) summary.ID = id;
  if (summary.OwnerUsername.empty()) summary.OwnerUsername = owner;
  if (summary.Slug.empty()) summary.Slug = slug;
  if (summary.ProjectURL.empty()) summary.ProjectURL = cloudSummaryURL(summary);
  return summary;
}

std::string cloudProjectFolderName(const store::CloudProjectSummary& summary) {
  std::string source = trimmed(summary.Name);
  if (source.empty()) source = trimmed(summary.Slug);
  // A name from the service becomes one path element: no separators, no NUL.
  std::string cleaned;
  for (char c : source) {
    if (c == '/' || c == '\\' || c == ':') cleaned += '-';
    else if (c != '\0') cleaned += c;
  }
  std::string collapsed;
  for (size_t i = 0; i < cleaned.size();) {
    if (isBlank(cleaned[i])) {
      while (i < cleaned.size() && isBlank(cleaned[i])) ++i;
      if (!collapsed.empty() && i < cleaned.size()) collapsed += ' ';
      continue;
    }
    collapsed += cleaned[i++];
  }
  // Leading and trailing dots would hide the folder or read as "." and "..".
  size_t begin = collapsed.find_first_not_of(". ");
  size_t end = collapsed.find_last_not_of(". ");
  std::string name = begin == std::string::npos ? std::string() : collapsed.substr(begin, end - begin + 1);
  if (name.empty()) name = "Pelmo Project";
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view suffix = " project";
  if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name;
  }
  return name + " Project";
}

base::Result<std::string> uniqueCloudProjectDestination(const std::string& parentFolder,
                                                        const store::CloudProjectSummary& summary) {
  const std::string name = cloudProjectFolderName(summary);
  for (int n = 1; n <= 200; ++n) {
    const std::string candidate = base::joinPath(parentFolder, n == 1 ? name : name + " " + std::to_string(n));
    base::Result<store::FileInfo> info = store::lstatPath(candidate);
    if (info.ok() && info->isDir() && settleIfAbandoned(candidate) == openFolderState::gone) {
      info = store::lstatPath(candidate);
    }
    if (!info.ok()) {
      if (info.error().sysErrno() == ENOENT) return candidate;
      return info.error();
    }
  }
  return base::Error::New("could not choose a new project folder in " + parentFolder);
}

void discardFailedCloudOpen(const std::string& folder) {
  (void)forgetCloudLocalProject(folder);
  base::Result<std::vector<store::ListedEntry>> entries = store::sortedDirectoryEntries(folder, store::EntryDetail::kKind);
  if (!entries.ok()) return;
  // Only the store and the snapshot library the open wrote go; a file or folder beside them
  // (the producer's, or a checkpoint written in full) keeps the whole folder.
  for (const store::ListedEntry& entry : *entries) {
    if (entry.name != store::kStoreDirName && entry.name != store::kLibraryDirName) return;
    if (!entry.isDir) return;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

namespace {

// The folder the producer chose to open a cloud project in, absolute: an existing folder that is
// no system folder.
base::Result<std::string> openParentFolder(const std::string& given) {
  const std::string parentText = trimmed(given);
  if (parentText.empty()) return base::Error::New("parentFolder is required");
  base::Result<std::string> parent = base::absPath(parentText);
  if (!parent.ok()) return parent.error();
  base::Result<store::FileInfo> info = store::statPath(*parent);
  if (!info.ok()) return info.error();
  if (!info->isDir()) return base::Error::New(*parent + " is not a directory");
  if (base::Error err = refuseSystemFolder(*parent, true)) return err;
  return parent;
}

// The new folder's own first writes meet a full disk as its pull would: same words, same status.
void answerFailureBeforePull(HelperReply& reply, const base::Error& err) {
  cloudOperationOutcome failed;
  failed.status = 400;
  failed.failure = cloudOperationError{err};
  failed = pullFailureInProducerWords(std::move(failed));
  writeHelperError(reply, failed.status, failed.failure->err);
}

}  // namespace

void handleCloudOpenProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudOpenProjectRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  base::Result<std::string> parent = openParentFolder(body.parentFolder);
  if (!parent.ok()) {
    writeHelperError(reply, 400, parent.error());
    return;
  }
  base::Result<accountStatusResponse> account = requireCloudAccount(request.context);
  if (!account.ok()) {
    writeHelperError(reply, cloudAccountFailureStatus(account.error()), account.error());
    return;
  }
  base::Result<store::CloudProjectSummary> summary =
      fetchPluginCloudProject(request.context, body.projectId, body.ownerUsername, body.projectSlug);
  if (!summary.ok()) {
    writeHelperError(reply, cloudActionFailureStatus(summary.error()), summary.error());
    return;
  }
  if (std::optional<earlierOpen> earlier = findEarlierOpen(*parent, *summary)) {
    if (earlier->running) {
      writeHelperError(reply, 409, "Pelmo is still opening this cloud project into \"" + earlier->folder +
                                       "\". Wait for it to finish.");
    } else {
      answerEarlierOpen(reply, request.context, earlier->folder, *summary);
    }
    return;
  }
  base::Result<std::string> folder = uniqueCloudProjectDestination(*parent, *summary);
  if (!folder.ok()) {
    writeHelperError(reply, 400, folder.error());
    return;
  }
  auto failBeforePull = [&](const base::Error& err) { answerFailureBeforePull(reply, err); };
  if (base::Error err = beginOpenFolder(*folder)) {
    endOpenFolder(*folder, openEnding::removed);
    return failBeforePull(err);
  }
  bool keep = false;
  struct openEnd {
    const std::string& folder;
    const bool& keep;
    ~openEnd() { endOpenFolder(folder, keep ? openEnding::kept : settleOpenFolder(folder)); }
  } end{*folder, keep};
  // The new folder is resolved once: its store's first records and the whole pull work on it.
  base::Result<store::projectHandle> project = store::openProject(*folder);
  if (!project.ok()) return failBeforePull(project.error());
  const std::string& made = project->folder();
  if (base::Error err = store::Init(made)) return failBeforePull(err);
  if (!summary->LineageID.empty()) {
    if (base::Error err = store::SetProjectLineageID(made, summary->LineageID)) return failBeforePull(err);
  }
  cloudPullOptions options;
  options.openAfterPull = true;
  options.intoNewFolder = true;
  options.checkedAccount = *account;
  // The pull goes on with the link as written here, never reading it back.
  store::CloudRemote written;
  const store::CloudRemote remote = remoteFromCloudProject(summary->LineageID, summary->Refs, *summary);
  if (base::Error err = store::SaveCloudRemote(made, remote, &written)) return failBeforePull(err);
  options.writtenLink = std::move(written);
  // Like a pull from the window, the open runs under the helper's own context: it goes on when
  // the plug-in stops waiting, and its failure still removes the folder it made.
  cloudOperationOutcome outcome = pullCloudProject(store::Context::WithCancel(), *project, options);
  if (outcome.failure) {
    writeHelperError(reply, outcome.status, outcome.failure->err);
    return;
  }
  keep = outcome.reply.ok || outcome.reply.state == "open_failed";
  if (!outcome.reply.ok && keep) {
    if (base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(*folder); link.ok()) {
      (void)rememberCloudLocalProject(*folder, *link);
    }
  }
  writeHelperJSON(reply, outcome.status, outcome.reply);
}

}  // namespace tamsel
