/*
 * Answers the requests that list, create, link and claim cloud projects, and turns a project
 * summary into the link saved in a folder. Create and link ask the service first and then save
 * through saveCloudRemoteForProject, which the claim uses too. A project created without a folder
 * is stored as a pending link, and a later claim reads that record and moves it into a folder.
 * Lineage runs through all of this: create sends one to the service, link may adopt the project's,
 * and claim sets the pending one. Helpers that return false have already written the reply, so
 * their callers only return.
 */
#include "cmd/tamsel/helper/cloud/state/projects.h"

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/helper/cloud/shared/window_wait.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/errors.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/init.h"
#include "internal/store/records/config.h"

namespace tamsel {

// The quoted names are the keys of the request's JSON, so renaming one changes what callers have
// to send. Reading problems are collected in the reader and come back together through r.error().
base::Error readJSON(const base::json::Value& v, cloudCreateProjectRequest& out) {
  base::json::ObjectReader r(v, "cloudCreateProjectRequest");
  r.field("projectRoot", out.projectRoot).field("name", out.name).field("visibility", out.visibility);
  r.field("claimToken", out.claimToken);
  return r.error();
}

base::Error readJSON(const base::json::Value& v, cloudLinkProjectRequest& out) {
  base::json::ObjectReader r(v, "cloudLinkProjectRequest");
  r.field("projectRoot", out.projectRoot).field("projectId", out.projectId);
  r.field("ownerUsername", out.ownerUsername).field("projectSlug", out.projectSlug);
  r.field("confirmIncompatible", out.confirmIncompatible);
  return r.error();
}

base::Error readJSON(const base::json::Value& v, cloudClaimPendingProjectRequest& out) {
  base::json::ObjectReader r(v, "cloudClaimPendingProjectRequest");
  r.field("projectRoot", out.projectRoot).field("claimToken", out.claimToken);
  r.field("confirmIncompatible", out.confirmIncompatible);
  return r.error();
}

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trimSpace(text)); }

// The size test has to come first: for a text shorter than the suffix the unsigned subtraction
// would wrap round, and compare would throw for a position past the end.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <class T>
std::string compactJSON(const T& record) {
  // A record that cannot be written as JSON becomes an empty string instead of an error, so the
  // reply still goes out with that field blank.
  base::Result<std::string> text = base::json::marshal(record);
  return text.ok() ? *text : std::string();
}

// Only the ID, owner and slug are handed over, so a changed project name, visibility or lineage
// alone never makes two links count as different projects.
bool sameProject(const store::CloudRemote& a, const store::CloudRemote& b) {
  return sameCloudProjectIdentity(a.ProjectID, a.OwnerUsername, a.ProjectSlug, b.ProjectID, b.OwnerUsername,
                                  b.ProjectSlug);
}

const char* const kIncompatibleWarning =
    "This local DAW project does not appear to match that cloud project. Syncing could overwrite which version is "
    "shown as latest. Create a new cloud project instead, or continue only if you are sure these belong together.";

}  // namespace

store::CloudRemote remoteFromCloudProject(const std::string& lineageFallback, const std::vector<store::CloudRef>& refs,
                                          const store::CloudProjectSummary& summary) {
  store::CloudRemote remote;
  remote.ProjectID = summary.ID;
  remote.OwnerUsername = summary.OwnerUsername;
  remote.ProjectSlug = summary.Slug;
  remote.ProjectName = summary.Name;
  remote.ProjectURL = cloudSummaryURL(summary);
  remote.Visibility = summary.Visibility;
  // Only an entirely empty lineage gives way to the fallback here. The link handler replaces this
  // value afterwards, because there the choice also depends on the comparison's verdict.
  remote.LineageID = summary.LineageID.empty() ? lineageFallback : summary.LineageID;
  remote.LinkedAt = base::formatRFC3339(base::systemClock().now());
  // The handlers here pass the refs from the service's summary, so a new link starts with the
  // cloud's heads of that moment as its synced state, before anything was transferred.
  remote.LastSyncedRefs = refs;
  return remote;
}

base::Error saveCloudRemoteForProject(const std::string& projectRoot, const store::CloudRemote& remote) {
  base::Result<std::optional<store::CloudRemote>> current = store::LoadCloudRemote(projectRoot);
  if (!current.ok()) return current.error();
  // A folder without a link counts as changing project too, so a first link also goes through the
  // check for an unfinished publication and the clearing of the journal.
  const bool changesProject = !current->has_value() || !sameProject(**current, remote);
  if (changesProject) {
    // Asked before the first write, so a refusal leaves the earlier link and its journal as they
    // were. Saving the same project again skips this and can go on during a recovery.
    base::Result<bool> pending = pendingCloudAlternate(projectRoot);
    if (!pending.ok()) return pending.error();
    if (*pending) {
      return base::Error::New("Finish the interrupted alternate upload first. Try syncing again.",
                              &kCloudAlternateRecoveryConflict);
    }
  }
  if (base::Error err = store::Init(projectRoot)) return err;
  if (base::Error err = store::SaveCloudRemote(projectRoot, remote)) return err;
  (void)rememberCloudLocalProject(projectRoot, remote);
  // The journal goes only after the new link is on disk. An error from this step therefore reaches
  // the caller with the link already saved, and a retry then sees the same project and no longer
  // comes here.
  if (changesProject) return store::ClearCloudSyncJournal(projectRoot);
  return {};
}

// Tells whether saving the link again would change anything that matters. LinkedAt is left out
// because remoteFromCloudProject sets it to the current time, so comparing it would make nearly
// every repeated link look new; ProjectURL is not compared either.
bool cloudRemoteAlreadyMatchesProject(const std::optional<store::CloudRemote>& current, const store::CloudRemote& remote) {
  if (!current) return false;
  if (!sameProject(*current, remote)) return false;
  // The pairs hold references into the two links, which outlive the loop, so no text is copied
  // until it is trimmed.
  const std::pair<const std::string&, const std::string&> compared[] = {
      {current->OwnerUsername, remote.OwnerUsername}, {current->ProjectSlug, remote.ProjectSlug},
      {current->ProjectName, remote.ProjectName},     {current->Visibility, remote.Visibility},
      {current->LineageID, remote.LineageID}};
  for (const auto& [a, b] : compared) {
    if (trimmed(a) != trimmed(b)) return false;
  }
  // The refs are compared as well, so the same project with a moved head is not a match, and its
  // link is saved anew with the current heads.
  return cloudRefsEqual(current->LastSyncedRefs, remote.LastSyncedRefs);
}

bool cloudRefsEqual(const std::vector<store::CloudRef>& a, const std::vector<store::CloudRef>& b) {
  // Both sides are cleaned first, so order and refs without a head make no difference: main at h1
  // plus an idea with a blank head equals a list holding just main at h1.
  const std::vector<store::CloudRef> x = normalizeResponseRefs(a), y = normalizeResponseRefs(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    // Only name and head decide; any other field of a ref may differ. Comparing by position works
    // because both lists come out of the same normalisation in name order.
    if (x[i].Name != y[i].Name || x[i].HeadID != y[i].HeadID) return false;
  }
  return true;
}

std::vector<store::CloudRef> normalizeResponseRefs(const std::vector<store::CloudRef>& refs) {
  // A ref without a head names nothing to fetch or compare.
  std::vector<store::CloudRef> withHeads;
  for (const store::CloudRef& ref : refs) {
    if (!base::trimSpace(ref.HeadID).empty()) withHeads.push_back(ref);
  }
  return store::normalizeCloudRefs(withHeads);
}

std::string defaultCloudProjectName(const std::string& projectRoot) {
  const std::string folder = trimmed(projectRoot);
  if (folder.empty()) return "Untitled Project";
  std::string name = base::baseName(folder);
  // Each ending is tried once, in this order. "Song project Project" loses both and becomes
  // "Song", while "Song Project project" loses just the last word and stays "Song Project".
  for (std::string_view ending : {" Project", " project"}) {
    if (endsWith(name, ending)) name.resize(name.size() - ending.size());
  }
  // Stripping can leave nothing, as for a folder named " Project", and a path such as "/" or "."
  // has no usable name, so these get the placeholder too.
  if (base::trimSpace(name).empty() || name == "." || name == "/") return "Untitled Project";
  return name;
}

// ---- routes -----------------------------------------------------------------------------

void handleCloudProjects(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  answerWithinWindowWait(request, kWindowWaitsForProjectList);
  if (base::Result<accountStatusResponse> account = requireCloudAccount(request.context); !account.ok()) {
    writeHelperError(reply, cloudAccountFailureStatus(account.error()), account.error());
    return;
  }
  pluginCloudResponse listed;
  // The result of sendCloudAction tests true when the action failed, so this branch is the error
  // path and the listing below runs only on success.
  if (cloudActionResult sent = sendCloudAction(request.context, cloudActionRequest("listProjects"), &listed)) {
    writeHelperError(reply, cloudActionFailureStatus(sent.error), sent.error);
    return;
  }
  cloudProjectResponse out;
  out.ok = true;
  out.state = "ready";
  out.message = "Cloud projects loaded.";
  out.suggestedParent = suggestedCloudProjectParent();
  for (const store::CloudProjectSummary& summary : decorateCloudProjectSummaries(listed.projectSummaries())) {
    // Each project is a JSON text of its own within the array, so a reader of the reply has to
    // parse every entry separately.
    out.projectsJSON.push_back(compactJSON(summary));
  }
  writeHelperJSON(reply, 200, out);
}

namespace {

// The folder's own lineage, made when it has none. Answers a failure itself and returns false.
bool folderLineage(HelperReply& reply, const std::string& root, std::string& lineage) {
  // The store has to exist before a lineage can be kept in it, so a folder without one gets its
  // store here, even if a later step of the request fails.
  if (base::Error err = store::Init(root)) {
    writeHelperError(reply, 400, err);
    return false;
  }
  base::Result<std::string> own = store::EnsureProjectLineageID(root);
  if (!own.ok()) {
    writeHelperError(reply, 400, own.error());
    return false;
  }
  lineage = *own;
  return true;
}

// The lineage a new cloud project takes: the folder's own, or a fresh one without a folder.
// Answers a failure itself and returns false.
bool newProjectLineage(HelperReply& reply, const std::string& projectRoot, std::string& lineage) {
  // Without a folder nothing is written on this computer; the fresh lineage lives in the create
  // request and then in the pending link until a claim puts it into a folder.
  if (projectRoot.empty()) {
    lineage = store::NewProjectLineageID();
    return true;
  }
  // Before anything is written: a store would otherwise be made in whatever folder was named.
  if (base::Error err = requireProjectFolder(projectRoot, true)) {
    writeHelperError(reply, 400, err);
    return false;
  }
  return folderLineage(reply, projectRoot, lineage);
}

}  // namespace

// Everything that can be refused locally comes before the createProject action, since from then on
// the project exists in the cloud whatever happens here. A failure to save the link after that is
// answered as an error, but the created project is not taken back.
void handleCloudCreateProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudCreateProjectRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  answerWithinWindowWait(request, kWindowWaitsForProjectChange);
  const bool withFolder = !body.projectRoot.empty();
  // Checked before the service creates anything: a project nobody can claim would be orphaned.
  if (!withFolder && trimmed(body.claimToken).empty()) {
    writeHelperError(reply, 400, "claimToken is required to create a project without a folder");
    return;
  }
  std::string lineage;
  // Settled before the service is asked because the lineage is part of the request: folder and
  // cloud project then start with the same one and compare as belonging together.
  if (!newProjectLineage(reply, body.projectRoot, lineage)) return;
  std::string name = trimmed(body.name);
  // Without a folder the root is empty, so a project with no name given is called "Untitled
  // Project". With "/music/Night Drive Project" it becomes "Night Drive".
  if (name.empty()) name = defaultCloudProjectName(body.projectRoot);
  std::string visibility = trimmed(body.visibility);
  if (visibility.empty()) visibility = "private";
  if (base::Result<accountStatusResponse> account = requireCloudAccount(request.context); !account.ok()) {
    writeHelperError(reply, cloudAccountFailureStatus(account.error()), account.error());
    return;
  }
  pluginCloudResponse created;
  const std::string action = cloudActionRequest("createProject", [&](base::json::Writer& w) {
    base::json::field(w, "name", name);
    base::json::field(w, "visibility", visibility);
    base::json::field(w, "lineageId", lineage);
  });
  if (cloudActionResult sent = sendCloudAction(request.context, action, &created)) {
    writeHelperError(reply, cloudActionFailureStatus(sent.error), sent.error);
    return;
  }
  const store::CloudProjectSummary summary = created.Project.summary();
  // The lineage sent in the request is the fallback, so the link still carries it when the
  // service's summary leaves it empty.
  store::CloudRemote remote = remoteFromCloudProject(lineage, summary.Refs, summary);
  remote.ShowProjectURLAfterFirstSync = true;

  cloudProjectResponse out;
  out.ok = true;
  out.projectUrl = remote.ProjectURL;
  out.projectJSON = compactJSON(summary);
  out.remote = remote;
  if (!withFolder) {
    // The token is trimmed here and again when the claim compares it, so spaces around it in
    // either request do not prevent a match.
    if (base::Error err = savePendingCloudRemote(remote, trimmed(body.claimToken))) {
      writeHelperError(reply, 400, err);
      return;
    }
    out.state = "pending_local_project";
    out.message = "Remote project created. Save this Ableton project to start syncing.";
    writeHelperJSON(reply, 200, out);
    return;
  }
  if (base::Error err = saveCloudRemoteForProject(body.projectRoot, remote)) {
    writeHelperError(reply, 400, err);
    return;
  }
  // The link was just saved, which opened the store.
  base::Result<std::vector<store::CloudRef>> local = store::LocalCloudRefs(body.projectRoot);
  // By now the project exists and is linked, so a failure to read the local refs is not reported
  // as an error; the reply just falls back to "empty".
  if (local.ok() && !local->empty()) {
    out.state = "first_push";
    out.message = "Cloud project created. Sync your first snapshots.";
  } else {
    out.state = "empty";
    out.message = "Created cloud project.";
  }
  writeHelperJSON(reply, 200, out);
}

namespace {

// When the producer confirmed an incompatible project, the folder takes the project's lineage
// and the verdict is taken again. Answers a failure itself and returns false.
// Whether the folder takes the cloud project's lineage when linked: when the producer confirmed
// linking an incompatible project, or when the project holds checkpoints and the folder none
// (its first pull would give it that lineage anyway).
bool adoptsCloudLineage(const store::CloudProjectSummary& summary, const store::CloudLinkSafety& verdict) {
  // A project with a blank lineage has nothing to hand over, so the folder keeps its own whatever
  // the verdict says.
  if (trimmed(summary.LineageID).empty()) return false;
  // "incompatible" gets this far only with the producer's consent, because the link handler
  // answers the unconfirmed case before it calls this.
  return verdict.Status == "incompatible" || verdict.Status == "remote_has_history";
}

// Gives the folder the project's lineage where adoptsCloudLineage calls for it, and otherwise
// returns true without touching the folder. The verdict is an in-out argument: its old status
// decides whether to adopt, and the new one describes the folder afterwards.
bool adoptCloudLineage(HelperReply& reply, const std::string& root, const store::CloudProjectSummary& summary,
                       store::CloudLinkSafety& verdict) {
  if (!adoptsCloudLineage(summary, verdict)) return true;
  base::Error err = store::Init(root);
  if (!err) err = store::AdoptProjectLineage(root, summary.LineageID);
  if (err) {
    writeHelperError(reply, 400, err);
    return false;
  }
  // The first comparison was made with the old lineage, so keeping it would let the reply say
  // "incompatible" about a folder that has just taken the project's lineage.
  base::Result<store::CloudLinkSafety> again = store::CompareCloudProject(root, summary, {});
  if (!again.ok()) {
    writeHelperError(reply, 400, again.error());
    return false;
  }
  verdict = *again;
  return true;
}

// A project the service would not give: one it no longer has for this account leaves the
// producer to choose another; any other failure is the gateway's.
void answerLinkFetchFailure(HelperReply& reply, const std::string& root, const base::Error& error) {
  // Only failures the classifier recognises become a normal reply with status 200 and ok false, so
  // the window can offer another project; the rest keep their error status.
  std::optional<cloudUnavailableProject> unavailable = classifyUnavailableLinkedCloudProject(error);
  if (!unavailable) {
    writeHelperError(reply, cloudActionFailureStatus(error), error);
    return;
  }
  cloudProjectResponse out;
  out.ok = false;
  out.state = unavailable->state;
  out.message = unavailable->message;
  out.recommendedAction = "choose_remote_project";
  // The present link is added as extra information, so failing to load it merely leaves the field
  // out. The link itself is not removed here.
  if (base::Result<std::optional<store::CloudRemote>> current = store::LoadCloudRemote(root); current.ok()) {
    out.remote = *current;
  }
  writeHelperJSON(reply, 200, out);
}

// Sends the summary and the full verdict along with the 409, so the window can show both and
// repeat the request with confirmIncompatible set.
void answerIncompatibleLink(HelperReply& reply, const store::CloudProjectSummary& summary,
                            const store::CloudLinkSafety& verdict) {
  cloudProjectResponse out;
  out.ok = false;
  out.state = "incompatible";
  out.message = verdict.Message;
  out.warning = verdict.Warning;
  out.recommendedAction = verdict.RecommendedAction;
  out.projectJSON = compactJSON(summary);
  out.linkSafetyJSON = compactJSON(verdict);
  writeHelperJSON(reply, 409, out);
}

}  // namespace

// Fetches the project, compares it with the folder and only then writes. The saved link and the
// adopted lineage have to agree, so both are decided by the same adoptsCloudLineage test on the
// same verdict.
void handleCloudLinkProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudLinkProjectRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  answerWithinWindowWait(request, kWindowWaitsForProjectChange);
  if (body.projectRoot.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  if (base::Error err = requireProjectFolder(body.projectRoot, true)) {
    writeHelperError(reply, 400, err);
    return;
  }
  const std::string id = trimmed(body.projectId), owner = trimmed(body.ownerUsername), slug = trimmed(body.projectSlug);
  // An ID is enough alone; without one both owner and slug are needed. An ID with a missing slug
  // passes, an owner without a slug does not. All three are sent on, blank or not.
  if (id.empty() && (owner.empty() || slug.empty())) {
    writeHelperError(reply, 400, "projectId or ownerUsername and projectSlug are required");
    return;
  }
  if (base::Result<accountStatusResponse> account = requireCloudAccount(request.context); !account.ok()) {
    writeHelperError(reply, cloudAccountFailureStatus(account.error()), account.error());
    return;
  }
  pluginCloudResponse fetched;
  const std::string action = cloudActionRequest("getProject", [&](base::json::Writer& w) {
    base::json::field(w, "projectId", id);
    base::json::field(w, "ownerUsername", owner);
    base::json::field(w, "projectSlug", slug);
  });
  if (cloudActionResult sent = sendCloudAction(request.context, action, &fetched)) {
    answerLinkFetchFailure(reply, body.projectRoot, sent.error);
    return;
  }
  const store::CloudProjectSummary summary = fetched.Project.summary();
  base::Result<store::CloudLinkSafety> compared = store::CompareCloudProject(body.projectRoot, summary, {});
  if (!compared.ok()) {
    writeHelperError(reply, 400, compared.error());
    return;
  }
  store::CloudLinkSafety verdict = *compared;
  // This returns before any link or lineage is written, so declining the warning leaves the folder
  // with the link and lineage it had.
  if (verdict.Status == "incompatible" && !body.confirmIncompatible) {
    answerIncompatibleLink(reply, summary, verdict);
    return;
  }
  // The local lineage passed as fallback only fills the field for now; the assignment that follows
  // sets it for good, and must run before adoptCloudLineage replaces the verdict it reads.
  store::CloudRemote remote = remoteFromCloudProject(verdict.LocalLineageID, summary.Refs, summary);
  // The link names the lineage the folder has once linked: its storage receipts are kept under
  // that lineage, and a project without checkpoints takes the folder's with the first sync.
  remote.LineageID = adoptsCloudLineage(summary, verdict) ? trimmed(summary.LineageID) : verdict.LocalLineageID;
  base::Result<std::optional<store::CloudRemote>> current = store::LoadCloudRemote(body.projectRoot);
  if (!current.ok()) {
    writeHelperError(reply, 400, current.error());
    return;
  }
  cloudProjectResponse out;
  out.ok = true;
  out.projectJSON = compactJSON(summary);
  // The lineage is adopted even when the link already matches, because the link and the folder's
  // own lineage are stored in separate steps: an earlier request may have saved the first and
  // failed at the second.
  if (cloudRemoteAlreadyMatchesProject(*current, remote)) {
    if (!adoptCloudLineage(reply, body.projectRoot, summary, verdict)) return;
    out.message = "Cloud project already connected.";
    // The stored link is returned instead of the new one, so the reply keeps the original
    // LinkedAt.
    out.remote = *current;
  } else {
    if (base::Error err = saveCloudRemoteForProject(body.projectRoot, remote)) {
      writeHelperError(reply, 400, err);
      return;
    }
    if (!adoptCloudLineage(reply, body.projectRoot, summary, verdict)) return;
    out.message = "Cloud project connected.";
    out.remote = remote;
  }
  // Read after adoptCloudLineage, so the state is that of the second comparison whenever the
  // folder took the project's lineage.
  out.state = verdict.Status;
  out.linkSafetyJSON = compactJSON(verdict);
  writeHelperJSON(reply, 200, out);
}

namespace {

// Having nothing to claim is an ordinary outcome with status 200 and ok true. No link, an expired
// one and a wrong token all get this same answer, so a window cannot tell from it that another
// window's project is waiting.
void answerNoPending(HelperReply& reply) {
  cloudProjectResponse out;
  out.ok = true;
  out.state = "no_pending_remote";
  out.message = "No pending remote project.";
  writeHelperJSON(reply, 200, out);
}

// The folder takes the pending project's lineage. Answers a refusal or failure itself and
// returns false.
bool takePendingLineage(HelperReply& reply, const std::string& root, const store::CloudRemote& remote,
                        bool confirmIncompatible) {
  // A folder with checkpoints keeps its own history's lineage unless the producer agreed:
  // replacing it would make its snapshots look like another project's.
  if (base::Error err = store::InitIfPresent(root)) {
    writeHelperError(reply, 400, err);
    return false;
  }
  base::Result<std::vector<store::CloudRef>> local = store::LocalCloudRefs(root);
  if (!local.ok()) {
    writeHelperError(reply, 400, local.error());
    return false;
  }
  // Example: a folder with checkpoints and lineage A claims a project of lineage B. Unconfirmed,
  // it gets the 409 below and keeps A; confirmed, this block is skipped and B replaces A. A folder
  // without local refs takes B without being asked.
  if (!local->empty() && !confirmIncompatible) {
    std::string own;
    // A folder that has checkpoints but no lineage yet is given a fresh one here, which then
    // differs from the pending one and leads to the same question.
    if (!folderLineage(reply, root, own)) return false;
    if (own != remote.LineageID) {
      cloudProjectResponse out;
      out.ok = false;
      out.state = "incompatible";
      out.message = "This cloud project appears to be a different DAW project.";
      out.warning = kIncompatibleWarning;
      out.recommendedAction = "create_new_project";
      out.projectJSON = compactJSON(summaryFromLink(remote));
      out.remote = remote;
      writeHelperJSON(reply, 409, out);
      return false;
    }
  }
  // Reached when the folder has no refs, the lineages already agree or the producer confirmed.
  // Only now is a store made in a folder that had none.
  base::Error err = store::Init(root);
  if (!err) err = store::SetProjectLineageID(root, remote.LineageID);
  if (err) {
    writeHelperError(reply, 400, err);
    return false;
  }
  return true;
}

}  // namespace

// Works from the saved pending link alone and does not contact the service. The order is lineage,
// link, then removal of the pending record, so a failure on the way leaves the record in place and
// the window can claim again with the same token until it expires.
void handleCloudClaimPendingProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudClaimPendingProjectRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (trimmed(body.projectRoot).empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  const std::string& root = body.projectRoot;
  if (base::Error err = requireProjectFolder(root, true)) {
    writeHelperError(reply, 400, err);
    return;
  }
  base::Result<std::optional<pendingCloudRemoteLink>> loaded = loadPendingCloudRemote();
  if (!loaded.ok()) {
    writeHelperError(reply, 400, loaded.error());
    return;
  }
  if (!loaded->has_value()) return answerNoPending(reply);
  // Refers to the copy held in loaded, so the link is still usable for the reply after
  // clearPendingCloudRemote has removed the saved record.
  const pendingCloudRemoteLink& pending = **loaded;
  // Another window's project stays for that window; an expired one is dropped for good.
  if (pending.expiresAt.empty() || pending.expiresAt <= base::formatRFC3339(base::systemClock().now())) {
    (void)clearPendingCloudRemote();
    return answerNoPending(reply);
  }
  // The test for an empty stored token matters: without it, a request that sends no token would
  // equal a record that has none and could claim it.
  if (pending.claimToken.empty() || trimmed(body.claimToken) != pending.claimToken) return answerNoPending(reply);

  const store::CloudRemote& remote = pending.remote;
  base::Result<std::optional<store::CloudRemote>> current = store::LoadCloudRemote(root);
  if (!current.ok()) {
    writeHelperError(reply, 400, current.error());
    return;
  }
  // A folder already linked to this same project may go on, which lets a claim be repeated after
  // its link was saved but the pending record could not be removed.
  if (current->has_value() && !sameProject(**current, remote)) {
    writeHelperError(reply, 409, "this local project is already connected to another remote project");
    return;
  }
  // A pending link without a lineage leaves the folder's own untouched and skips the question
  // about incompatible projects.
  if (!remote.LineageID.empty() && !takePendingLineage(reply, root, remote, body.confirmIncompatible)) return;
  if (base::Error err = saveCloudRemoteForProject(root, remote)) {
    writeHelperError(reply, 400, err);
    return;
  }
  if (base::Error err = clearPendingCloudRemote()) {
    writeHelperError(reply, 400, err);
    return;
  }
  cloudProjectResponse out;
  out.ok = true;
  out.state = "empty";
  out.message = "Remote project connected. Save a snapshot to start syncing.";
  out.projectJSON = compactJSON(summaryFromLink(remote));
  out.remote = remote;
  writeHelperJSON(reply, 200, out);
}

}  // namespace tamsel
