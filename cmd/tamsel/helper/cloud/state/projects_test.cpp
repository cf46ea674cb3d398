// The project routes against the fake cloud service: list, create, link, and the claim of a
// pending project with its window token, expiry and lineage rules.
#include "cmd/tamsel/helper/cloud/state/projects.h"

#include <gtest/gtest.h>

#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/records/config.h"
#include "internal/testing/ableton_set_builder.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// Drives the route handlers through call() and reads back what they left on disk. The JSON bodies
// are joined from raw text, so roots, names and tokens passed in must hold no quote or backslash.
class CloudProjectsTest : public CloudRouteTest {
 protected:
  Answer create(const std::string& body) { return call(handleCloudCreateProject, "POST", body); }
  // With confirm left out the body still carries "confirmIncompatible":false, so the tests cover
  // an explicit refusal to confirm, not a missing field.
  Answer claim(const std::string& root, const std::string& token, bool confirm = false) {
    return call(handleCloudClaimPendingProject, "POST",
                R"({"projectRoot":")" + root + R"(","claimToken":")" + token + R"(","confirmIncompatible":)" +
                    (confirm ? "true" : "false") + "}");
  }
  Answer link(const std::string& body) { return call(handleCloudLinkProject, "POST", body); }
  // The outer dereference takes the load's result as a success; an empty optional then means the
  // folder has no link.
  std::optional<store::CloudRemote> linkOf(const std::string& root) { return *store::LoadCloudRemote(root); }
  std::string lineageOf(const std::string& root) { return *store::EnsureProjectLineageID(root); }
};

// The rows vary the two inputs apart. A blank name makes the route derive one from the folder
// ("Beat Project" gives "Beat", and "Demo project" shows that case does not matter), while " Given
// " is trimmed and wins over the folder. A folder with a checkpoint is told "first_push", one
// without is told "empty".
TEST_F(CloudProjectsTest, CreateNamesTheProjectAndStatesWhetherSnapshotsWait) {
  struct Case {
    const char* folder;
    bool checkpoint;
    const char* name;
    const char* sentName;
    const char* state;
  } cases[] = {
      {"Beat Project", false, "", "Beat", "empty"},
      {"Demo project", true, "", "Demo", "first_push"},
      {"Song Project Project", false, " Given ", "Given", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string root = project(c.folder, c.checkpoint);
    Answer a = create(R"({"projectRoot":")" + root + R"(","name":")" + c.name + R"("})");
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(text(a.body, "state"), c.state);
    // The create has to be the last call the service saw, so this is read before anything else in
    // the loop could send another.
    const base::json::Value sent = service_->calls().back().request;
    EXPECT_EQ(text(sent, "name"), c.sentName);
    EXPECT_EQ(text(sent, "visibility"), "private");
    EXPECT_EQ(text(sent, "lineageId"), lineageOf(root)) << "the folder's own lineage goes to the cloud";
    ASSERT_TRUE(linkOf(root));
    EXPECT_TRUE(linkOf(root)->ShowProjectURLAfterFirstSync);
    // Each pass uses a new folder, so the entry just remembered is expected at the end of the
    // index.
    EXPECT_EQ(loadCloudLocalProjectIndex()->entries.back().localProjectRoot, root);
  }
  // With no folder to name it after, the fallback is used. Below, just one trailing "Project" is
  // dropped: "Song Project Project" keeps "Song Project".
  EXPECT_EQ(defaultCloudProjectName(""), "Untitled Project");
  EXPECT_EQ(defaultCloudProjectName("/x/Song Project Project"), "Song Project");
}

// A cloud project is only made for, linked to or claimed by a project folder: never the root,
// the home folder or a folder with neither a DAW document nor a store, and nothing is written
// into a refused folder.
TEST_F(CloudProjectsTest, SystemFoldersAndFoldersThatAreNotProjectsAreRefused) {
  const std::string plain = (dir_ / "just files").string();
  fs::create_directories(plain);
  testing_support::writeFile(plain + "/notes.txt", "x");
  const std::string home = getenv("HOME");
  // Taken before the loop so that the comparison after it shows that none of the refused requests
  // got as far as creating a project in the cloud.
  const int createsBefore = service_->count("createProject");
  // The plain folder exists and has a file in it, so it is refused for what it lacks and not for
  // being absent or empty.
  for (const std::string& root : {std::string("/"), home, plain, std::string("/etc")}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(create(R"({"projectRoot":")" + root + R"("})").status, 400);
    EXPECT_EQ(link(R"({"projectRoot":")" + root + R"(","projectId":"proj_1"})").status, 400);
    EXPECT_EQ(claim(root, "w").status, 400);
    EXPECT_FALSE(fs::exists(root + "/.tamsel"));
  }
  EXPECT_EQ(service_->count("createProject"), createsBefore);
  // A folder with a set, and one Pelmo already keeps checkpoints of, are projects.
  testing_support::writeFile(plain + "/Song.als", testing_support::SetBuilder().tempo("120").gzip());
  // The very folder refused in the loop is accepted once it holds a set, which ties the refusal to
  // its content and not to its path.
  EXPECT_EQ(create(R"({"projectRoot":")" + plain + R"("})").status, 200);
  EXPECT_EQ(create(R"({"projectRoot":")" + project("Kept") + R"("})").status, 200);
}

// A project created without a folder waits as one pending record until a claim brings the folder.
// Every row creates that record with "window-1" and then claims it under one changed condition,
// checking both the answer and whether the record survives.
TEST_F(CloudProjectsTest, ClaimNeedsTheCreatingWindowsTokenBeforeExpiry) {
  const int createsBefore = service_->count("createProject");
  // Neither a folder nor a claim token is sent, so there would be no way to attach the project
  // later.
  Answer refused = create(R"({"name":"Loose"})");
  EXPECT_EQ(refused.status, 400) << "a project nobody could claim is not created";
  EXPECT_EQ(service_->count("createProject"), createsBefore);

  // `token` is what the claim presents, and `pendingKept` says whether the record is still there
  // afterwards. A wrong or missing token must leave it for the creating window; an expired record
  // and a successful claim both remove it. A wrong token is answered with 200 and
  // "no_pending_remote", as if nothing were waiting.
  struct Case {
    const char* name;
    const char* token;
    bool expired;
    bool linkedElsewhere;
    int status;
    const char* state;
    bool pendingKept;
  } cases[] = {
      {"another window", "window-2", false, false, 200, "no_pending_remote", true},
      {"no token", "", false, false, 200, "no_pending_remote", true},
      {"expired", "window-1", true, false, 200, "no_pending_remote", false},
      {"folder linked to another project", "window-1", false, true, 409, "", true},
      {"the creating window", "window-1", false, false, 200, "empty", false},
  };
  // Numbers the folders "Claim 1" to "Claim 5", so a link or lineage written by one row cannot
  // decide the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer made = create(R"({"name":"Waiting","claimToken":"window-1"})");
    ASSERT_EQ(made.status, 200) << made.text;
    EXPECT_EQ(text(made.body, "state"), "pending_local_project");
    // Writes the stored record back with a past date and all else unchanged, so that the matching
    // token "window-1" can fail on expiry alone.
    if (c.expired) {
      auto pending = loadPendingCloudRemote();
      pendingCloudRemoteLink old = **pending;
      old.expiresAt = "2000-01-01T00:00:00Z";
      testing_support::writeFile(defaultPendingCloudRemoteLinkPath(), *base::json::marshal(old));
    }
    const std::string root = project("Claim " + std::to_string(++n));
    // The folder already has a link with another project ID, which the claim must not replace: it
    // answers 409 and keeps the pending record.
    if (c.linkedElsewhere) {
      store::CloudRemote other;
      other.ProjectID = "someone-else";
      ASSERT_FALSE(store::SaveCloudRemote(root, other));
    }
    Answer a = claim(root, c.token);
    EXPECT_EQ(a.status, c.status) << a.text;
    // The 409 row has no expected state, so the state is compared for the 200 rows alone.
    if (c.status == 200) {
      EXPECT_EQ(text(a.body, "state"), c.state);
    }
    EXPECT_EQ(loadPendingCloudRemote()->has_value(), c.pendingKept);
    // Only the last row expects "empty", so that state marks the one claim that goes through. In
    // the row linked elsewhere a link exists too, but without the name "Waiting", hence the check
    // on the name as well.
    const bool claimed = std::string(c.state) == "empty";
    EXPECT_EQ(linkOf(root) && linkOf(root)->ProjectName == "Waiting", claimed);
    if (claimed) {
      // A claim must leave the folder and its link with the same lineage, or the next status would
      // call them incompatible.
      EXPECT_EQ(lineageOf(root), linkOf(root)->LineageID);
    }
    (void)clearPendingCloudRemote();
  }
}

TEST_F(CloudProjectsTest, ClaimKeepsTheLineageOfAFolderWithSnapshotsUnlessConfirmed) {
  // The checkpoint gives the folder history of its own, which turns the differing lineage of the
  // new cloud project into a conflict.
  const std::string root = project("Has History", true);
  const std::string own = lineageOf(root);
  ASSERT_EQ(create(R"({"name":"New","claimToken":"w"})").status, 200);

  Answer refused = claim(root, "w");
  EXPECT_EQ(refused.status, 409) << refused.text;
  EXPECT_EQ(text(refused.body, "state"), "incompatible");
  // A refusal changes nothing: the lineage stays, no link is written and the pending record
  // remains, which is what lets the confirmed claim below reuse the same token.
  EXPECT_EQ(lineageOf(root), own);
  EXPECT_FALSE(linkOf(root));
  EXPECT_TRUE(loadPendingCloudRemote()->has_value());

  Answer confirmed = claim(root, "w", true);
  EXPECT_EQ(confirmed.status, 200) << confirmed.text;
  // Confirming gives up the folder's former lineage for the one the link carries.
  EXPECT_NE(lineageOf(root), own);
  EXPECT_EQ(lineageOf(root), linkOf(root)->LineageID);
}

// Runs the link route in order on one folder: incomplete requests, a refusal, the confirmed link,
// the same link again, then a project that does not exist. Later steps rely on the lineage the
// confirmed link left behind.
TEST_F(CloudProjectsTest, LinkChecksIdentityAndConfirmsAnIncompatibleProject) {
  pluginCloudProject withHistory = cloudProject("p1", "song", "plm_lineage_cloud");
  withHistory.Refs = {{"main", "sha256:cloud-head", "Main"}};
  service_->addProject(withHistory);
  const std::string root = project("Linked", true);

  // An owner without a project does not identify one, and on the next line a project without a
  // folder has nothing to be linked to.
  EXPECT_EQ(link(R"({"projectRoot":")" + root + R"(","ownerUsername":"producer"})").status, 400);
  EXPECT_EQ(link(R"({"projectId":"p1"})").status, 400);

  Answer refused = link(R"({"projectRoot":")" + root + R"(","projectId":"p1"})");
  EXPECT_EQ(refused.status, 409) << refused.text;
  EXPECT_EQ(text(refused.body, "state"), "incompatible");
  EXPECT_FALSE(linkOf(root));

  Answer confirmed = link(R"({"projectRoot":")" + root + R"(","projectId":"p1","confirmIncompatible":true})");
  EXPECT_EQ(confirmed.status, 200) << confirmed.text;
  EXPECT_EQ(text(confirmed.body, "message"), "Cloud project connected.");
  // The folder takes over the cloud project's lineage, so the mismatch that caused the refusal is
  // gone.
  EXPECT_EQ(lineageOf(root), "plm_lineage_cloud");
  EXPECT_NE(text(confirmed.body, "state"), "incompatible") << "the verdict is taken again";

  // No confirmation is sent this time: with equal lineages the route has nothing to ask, and it
  // reports the existing link.
  Answer again = link(R"({"projectRoot":")" + root + R"(","projectId":"p1"})");
  EXPECT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(text(again.body, "message"), "Cloud project already connected.");

  // An unknown project is an answer about the project and not a failed request, so it comes as 200
  // with a state and an action to take.
  Answer missing = link(R"({"projectRoot":")" + root + R"(","projectId":"gone"})");
  EXPECT_EQ(missing.status, 200) << missing.text;
  EXPECT_EQ(text(missing.body, "state"), "remote_missing");
  EXPECT_EQ(text(missing.body, "recommendedAction"), "choose_remote_project");
}

TEST_F(CloudProjectsTest, ListShowsLocalFoldersAndASuggestedParent) {
  service_->addProject(cloudProject("p1", "song"));
  service_->addProject(cloudProject("p2", "other"));
  const std::string root = project("Song Here");
  store::CloudRemote remote;
  remote.ProjectID = "p1";
  remote.OwnerUsername = "producer";
  remote.ProjectSlug = "song";
  // These calls return an error value that is false on success. The folder's link and the index
  // entry are separate records, and both are written here.
  ASSERT_FALSE(store::SaveCloudRemote(root, remote));
  ASSERT_FALSE(rememberCloudLocalProject(root, remote));

  Answer a = call(handleCloudProjects, "GET", "");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(text(a.body, "state"), "ready");
  EXPECT_EQ(text(a.body, "suggestedParent"), (dir_ / "projects").string());
  ASSERT_EQ(a.body["projects"].size(), 2u);
  // The service lists p1 before p2, as they were added. Only p1 has a folder on this machine, so
  // p2 has an empty root.
  EXPECT_EQ(text(a.body["projects"][0], "localProjectRoot"), root);
  EXPECT_EQ(text(a.body["projects"][1], "localProjectRoot"), "");

  signOut();
  EXPECT_EQ(call(handleCloudProjects, "GET", "").status, 401);
}

// Signed out, or with a sign-in the service no longer renews, a cloud route tells the producer to
// sign in: not the account's own "Local snapshots only." nor the service's words on its token.
TEST_F(CloudProjectsTest, SignedOutOrExpiredEveryRouteSaysToSignIn) {
  const std::string root = project("Song");
  struct Route {
    const char* name;
    std::function<Answer()> call;
  };
  // The calls are wrapped in lambdas so that they run after the account has been set up, not while
  // the list is built.
  const std::vector<Route> routes = {
      {"list", [&] { return call(handleCloudProjects, "GET", ""); }},
      {"create", [&] { return create(R"({"projectRoot":")" + root + R"(","name":"Song"})"); }},
      {"link", [&] { return link(R"({"projectRoot":")" + root + R"(","projectId":"p1"})"); }},
  };
  struct Account {
    const char* name;
    std::function<void()> setUp;
    const char* sentence;
  };
  const std::vector<Account> accounts = {
      {"signed out", [&] { signOut(); }, "Connect your Pelmo account before syncing."},
      {"expired",
       [&] {
         // Signing in comes first, since the stored credential must exist before its expiry is
         // moved to the distant past. With renewals rejected as well, the route cannot get a
         // working token.
         signIn();
         credentials_.stored->accessTokenExpiresAt = 1;
         service_->rejectRenewals(true);
         forgetAccount();
       },
       "Sign in to Pelmo again to use the cloud."},
  };
  for (const Account& account : accounts) {
    account.setUp();
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(account.name) + ", " + route.name);
      Answer a = route.call();
      EXPECT_EQ(a.status, 401) << a.text;
      EXPECT_EQ(text(a.body, "error"), account.sentence) << a.text;
    }
  }
}

TEST(CloudRefsTest, ComparisonIgnoresOrderDisplayNamesAndHeadlessRefs) {
  // The ref "blank" has a head of one space, which counts as none, so `a` compares as two refs.
  // `b` holds the same two in another order, with spaces around a name and other display names.
  const std::vector<store::CloudRef> a = {{"main", "h1", "Main"}, {"idea-1", "h2", ""}, {"blank", " ", ""}};
  const std::vector<store::CloudRef> b = {{" idea-1 ", "h2", "Other"}, {"main", "h1", ""}};
  EXPECT_TRUE(cloudRefsEqual(a, b));
  // Here "idea-1" has a real head on one side and is missing on the other, which does count as a
  // difference.
  EXPECT_FALSE(cloudRefsEqual(a, {{"main", "h1", ""}}));
  EXPECT_EQ(normalizeResponseRefs(a).size(), 2u);
  // Normalizing also sorts by name, so "idea-1" comes before "main" although it was given second.
  EXPECT_EQ(normalizeResponseRefs(a)[0].Name, "idea-1");
}

}  // namespace
}  // namespace tamsel
