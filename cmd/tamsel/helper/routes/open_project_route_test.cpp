/*
 * Runs POST /ableton/open-project through a running helper with an opener that records paths and
 * starts no application. A request passes through checks, changes to the folder, the handoff file
 * and a delayed opening, and the tests look at each stage through the reply, the set files, the
 * handoff and the recorded paths. The opening happens after the reply, so a test must call
 * waitForAbletonProjectOpens before it judges what was opened. Refused requests must leave the set
 * and the handoff alone and open nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/project/handoff.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/gzip.h"
#include "internal/base/json_reader.h"
#include "internal/base/sha256.h"
#include "internal/store/checkpoint.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/records/written_sets.h"
#include "internal/testing/ableton_set_builder.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DeviceBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// Stands in for the system opener. The mutex is needed because documents are opened after the
// reply, while the test thread may be reading the list; opened() therefore returns a copy made
// under the lock.
class RecordingOpener final : public platform::Opener {
 public:
  base::Error openURL(const std::string&) override { return base::Error::New("no browser here"); }
  base::Error openDocument(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu);
    // The path is recorded before the failure is returned, so a failed attempt can still be
    // counted.
    documents.push_back(path);
    return failure;
  }
  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> lock(mu);
    return documents;
  }
  std::mutex mu;
  std::vector<std::string> documents;
  base::Error failure;
};

// A set with the plug-in on one track, its saved state naming folder.
std::string setNaming(const std::string& folder) {
  // The state is stored as hex text inside the set's XML, and the whole set is gzipped. That is
  // why setNames has to undo the compression and search for hex.
  std::string state = "<CorvalenState schemaVersion=\"1\" projectFolder=\"" + folder + "\"/>";
  return SetBuilder().add(TrackBuilder::audio("Vox").add(DeviceBuilder::vst3("Pelmo").state(base::hexEncode(state)))).gzip();
}

// Tells whether a set's plug-in state names the folder. The search text includes the closing
// quote, so "/a/Song" does not match a state naming "/a/Song 2".
bool setNames(const fs::path& set, const std::string& folder) {
  auto xml = base::gunzip(testing_support::readFile(set));
  if (!xml.ok()) return false;
  std::string hex = base::hexEncode("projectFolder=\"" + folder + "\"");
  // The hex in the set is compared in upper case: "pro" encodes to 70726f and is searched for as
  // 70726F.
  std::string upper;
  for (char c : hex) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // White space is dropped before the search, because the hex may be broken over several lines of
  // the XML and the text would then not be found in one piece.
  std::string flat;
  for (char c : *xml) {
    if (!std::isspace(static_cast<unsigned char>(c))) flat.push_back(c);
  }
  return flat.find(upper) != std::string::npos;
}

// Gives each test a started helper and a target folder with one set. The set names "/old/place",
// so opening the target has to rewrite it, and an unchanged file proves that a request was refused
// before that step.
class OpenProjectRouteTest : public HelperFixture {
 protected:
  OpenProjectRouteTest() {
    start();
    fs::create_directories(target_ / "Ableton Project Info");
    testing_support::writeFile(target_ / "Song.als", setNaming("/old/place"));
  }
  ~OpenProjectRouteTest() override {
    // Pending openings must end before the helper stops and the members go, since they still use
    // the recording opener.
    EXPECT_TRUE(waitForAbletonProjectOpens(5s));
    stop();
  }

  // Posts a request and returns its parsed reply. A body that does not parse fails the test and
  // yields an empty value, so the caller's own checks can still run.
  base::json::Value open(const std::string& body, int wantStatus) {
    auto reply = post("/ableton/open-project", body);
    EXPECT_EQ(reply.status, wantStatus) << reply.body;
    auto parsed = base::json::parse(reply.body);
    EXPECT_TRUE(parsed.ok()) << reply.body;
    return parsed.ok() ? *parsed : base::json::Value();
  }
  static std::string field(const std::string& key, const fs::path& value) {
    // The path is encoded as a JSON string, so characters that need escaping do not break the
    // body.
    return "\"" + key + "\":" + *base::json::marshal(value.string());
  }

  fs::path target_ = dir_.path() / "Projects" / "Song Chorus";
  RecordingOpener opener_;
  // Declared after opener_, so it is destroyed first and the opener is not left installed once it
  // is gone.
  platform::ScopedOpener scopedOpener_{opener_};
};

TEST_F(OpenProjectRouteTest, PreparesTheFolderAndOpensItsDocumentAfterTheReply) {
  ASSERT_FALSE(store::Init(target_.string()));
  ASSERT_FALSE(store::updateIdeaConfig(target_.string(), [](store::ideaConfig& c) -> base::Result<bool> {
    // The idea must be known to the store before the request, which switches to existing ideas and
    // refuses an unknown name.
    c.Ideas.push_back({"idea-00000000000000aa", "Chorus", ""});
    return true;
  }));
  auto reply = post("/ableton/open-project", "{\"currentProjectRoot\":\"/old/place/\"," + field("targetProjectRoot", target_) +
                                                 ",\"idea\":\"chorus\"}");
  ASSERT_EQ(reply.status, 202) << reply.body;
  const std::string set = (target_ / "Song.als").string();
  EXPECT_EQ(reply.body, "{\"ok\":true," + field("targetProjectRoot", target_) + "," + field("targetSetPath", set) +
                            ",\"message\":\"Opening project\"}\n");
  // This holds because the opening is delayed past the reply; it has to be checked before anything
  // slow.
  EXPECT_TRUE(opener_.opened().empty()) << "the document opens only after the reply";

  // The request says "chorus" and the store records the idea's id, while the handoff checked below
  // keeps the name as it was sent.
  EXPECT_EQ(store::loadIdeaConfig(target_.string())->Current, "idea-00000000000000aa") << "the idea is switched to";
  EXPECT_TRUE(setNames(target_ / "Song.als", target_.string())) << "the plug-in state names the folder";
  abletonProjectHandoff handoff;
  ASSERT_TRUE(readAbletonProjectHandoff(handoff));
  EXPECT_EQ(handoff.currentProjectRoot, "/old/place/");
  EXPECT_EQ(handoff.targetProjectRoot, target_.string());
  EXPECT_EQ(handoff.targetSetPath, set);
  EXPECT_EQ(handoff.idea, "chorus");
  EXPECT_EQ(handoff.pluginInstance, "") << "a plug-in that names no instance leaves the field out";
  EXPECT_FALSE(handoffExpired(handoff, base::systemClock().now()));
  // It names the producer's folders: only the user may read it.
  EXPECT_EQ(fs::status(defaultAbletonProjectHandoffPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The plug-in still showing the folder it left is given the ideas of the folder being opened.
  auto ideas = get("/ideas?projectRoot=/old/place");
  // The handoff holds "/old/place/" and the question has no trailing slash, so the two are matched
  // without regard to it.
  EXPECT_NE(ideas.body.find(field("projectRoot", target_)), std::string::npos) << ideas.body;

  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{set});
  EXPECT_TRUE(fs::exists(defaultAbletonProjectHandoffPath())) << "the plug-in removes the handoff, not the helper";
}

// The handoff names the plug-in instance that asked, so that instance's own window, reopened
// before the new set's, passes over it.
TEST_F(OpenProjectRouteTest, TheHandoffNamesThePluginInstanceThatAsked) {
  ASSERT_FALSE(store::Init(target_.string()));
  auto reply = post("/ableton/open-project", "{\"currentProjectRoot\":\"/old/place/\"," + field("targetProjectRoot", target_) +
                                                 ",\"pluginInstance\":\"pelmo-7f3a\"}");
  ASSERT_EQ(reply.status, 202) << reply.body;
  abletonProjectHandoff handoff;
  ASSERT_TRUE(readAbletonProjectHandoff(handoff));
  EXPECT_EQ(handoff.pluginInstance, "pelmo-7f3a");
  // The raw text is read as well, so the key in the file is checked independently of the code that
  // decodes it.
  std::ifstream file(defaultAbletonProjectHandoffPath());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"pluginInstance\": \"pelmo-7f3a\""), std::string::npos) << text;
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
}

// An open nothing confirms ends in the helper at its deadline, whoever asked and whatever became
// of the window or the plug-in: the handoff says when, and every reader of it honours that.
TEST_F(OpenProjectRouteTest, AnOpenNothingConfirmsEndsAtItsDeadline) {
  open("{\"currentProjectRoot\":\"/old/place\"," + field("targetProjectRoot", target_) + ",\"pluginInstance\":\"pelmo-1\"}",
       202);
  abletonProjectHandoff handoff;
  ASSERT_TRUE(readAbletonProjectHandoff(handoff));
  auto created = base::parseRFC3339(handoff.createdAt);
  auto deadline = base::parseRFC3339(handoff.confirmBy);
  ASSERT_TRUE(created.ok() && deadline.ok()) << handoff.createdAt << " " << handoff.confirmBy;
  // The two times come from one clock reading, so their difference is the lifetime exactly, with
  // no tolerance needed.
  EXPECT_EQ(*deadline - *created, kUnconfirmedHandoffLifetime);

  struct Case {
    const char* name;
    std::string confirmBy;
    std::chrono::nanoseconds age;
    bool expired;
  };
  // With a deadline, the handoff is valid up to and including that moment and expired one
  // nanosecond later. Without one, the limit is 600s after creation, again inclusive. A deadline
  // that cannot be parsed is expired even at age zero.
  const Case cases[] = {
      {"an open at its deadline", handoff.confirmBy, kUnconfirmedHandoffLifetime, false},
      {"an open just past it", handoff.confirmBy, kUnconfirmedHandoffLifetime + 1ns, true},
      {"a deadline that is no time", "soon", 0s, true},
      {"a pull's handoff, ten minutes old", "", 600s, false},
      {"a pull's handoff, just older", "", 600s + 1ns, true},
  };
  for (const Case& c : cases) {
    abletonProjectHandoff h = handoff;
    h.confirmBy = c.confirmBy;
    EXPECT_EQ(handoffExpired(h, *created + c.age), c.expired) << c.name;
  }

  // Past its deadline the ideas of the folder left are that folder's again, and detection
  // removes the file.
  handoff.confirmBy = base::formatRFC3339Nano(base::systemClock().now() - 1s);
  ASSERT_FALSE(writeAbletonProjectHandoff(handoff));
  // Asked before detection, which removes the file: resolving has to ignore an expired handoff
  // while it is still on disk.
  EXPECT_EQ(resolveProjectRootForIdeas("/old/place"), "/old/place");
  detectedProject detected;
  EXPECT_FALSE(detectAbletonProjectHandoff(detected));
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath()));
}

// The helper withdraws the handoff at its deadline on its own, and only that handoff: one that
// replaced it stays until its own.
TEST_F(OpenProjectRouteTest, TheHelperWithdrawsTheHandoffAtItsDeadline) {
  const auto now = base::systemClock().now();
  // Two handoffs for the same folders, told apart by their times: the first ended a second ago,
  // the second ends 300ms from now. The second is the one on disk.
  abletonProjectHandoff replaced{"/old/place", target_.string(), (target_ / "Song.als").string(), "",
                                 base::formatRFC3339Nano(now - 2s), "pelmo-1", base::formatRFC3339Nano(now - 1s)};
  abletonProjectHandoff later = replaced;
  later.createdAt = base::formatRFC3339Nano(now);
  later.confirmBy = base::formatRFC3339Nano(now + 300ms);
  ASSERT_FALSE(writeAbletonProjectHandoff(later));
  withdrawAbletonProjectHandoffAtDeadline(replaced);  // its deadline has passed: it runs at once
  withdrawAbletonProjectHandoffAtDeadline(later);
  // The loop ends as soon as the file is gone; 20s is just the limit for a slow machine.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(defaultAbletonProjectHandoffPath()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath())) << "withdrawn at its deadline";
  // If the first handoff's check had removed whatever file it found, the file would have gone
  // before the 300ms were over.
  EXPECT_GE(base::systemClock().now(), now + 300ms) << "not before it: the earlier open's check left it alone";
}

// A set whose plug-in state names the folder already, as Live saved it, is left as it is, and a
// set that must be rewritten is recorded as written: opening the folder leaves its status clean.
// A set the producer changed since the last save is rewritten too, and stays an edit.
TEST_F(OpenProjectRouteTest, OpeningAFolderLeavesItsStatusClean) {
  struct Case {
    const char* name;
    std::string savedSet;  // the set as the last snapshot saved it
    std::string editedSet;  // the set as it lies when the folder is opened, when not as saved
    bool rewritten;
    bool modified;
  };
  const fs::path folders[] = {dir_.path() / "Projects" / "Named", dir_.path() / "Projects" / "Other",
                              dir_.path() / "Projects" / "Edited"};
  // The first set already names its folder, so it stays byte for byte. The second is rewritten and
  // recorded, so it does not show as a change. The third was edited after the snapshot: it is
  // rewritten too, but must still show as modified.
  const Case cases[] = {
      {"saved by Live naming the folder", setNaming(folders[0].string()), "", false, false},
      {"saved naming another folder", setNaming("/old/place"), "", true, false},
      {"changed since the snapshot", setNaming("/old/place"), setNaming("/elsewhere"), true, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path& folder = folders[i];
    SCOPED_TRACE(c.name);
    fs::create_directories(folder / "Ableton Project Info");
    testing_support::writeFile(folder / "Song.als", c.savedSet);
    ASSERT_FALSE(store::Init(folder.string()));
    // The checkpoint is taken before the edit, so it holds the saved set and the status has
    // something to compare with.
    auto saved = store::SaveCheckpointWithAuthor(folder.string(), "take", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    if (!c.editedSet.empty()) testing_support::writeFile(folder / "Song.als", c.editedSet);
    // Read after the edit, so the later comparison shows what the opening did and not what the
    // test did.
    const std::string before = testing_support::readFile(folder / "Song.als");

    open("{" + field("targetProjectRoot", folder) + "}", 202);
    EXPECT_EQ(testing_support::readFile(folder / "Song.als") != before, c.rewritten);
    if (c.rewritten) {
      EXPECT_TRUE(setNames(folder / "Song.als", folder.string()));
    }
    std::string query;
    // The folder path contains "Song"-style names below a directory that may hold spaces, and a
    // space is not allowed in a request line, so it is sent as %20.
    for (char ch : folder.string()) query += ch == ' ' ? std::string("%20") : std::string(1, ch);
    auto reply = get("/status?projectRoot=" + query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto status = base::json::parse(reply.body);
    ASSERT_TRUE(status.ok()) << reply.body;
    // A key that is absent and a key with an empty list both mean no change.
    const auto listed = [&](const char* key) { return status->contains(key) && !(*status)[key].empty(); };
    const bool modified = listed("fileChanges") || listed("semanticChanges");
    EXPECT_EQ(modified, c.modified) << reply.body;
    // A record is expected for the second case alone. The first was not written, and recording the
    // third would hide the producer's edit.
    EXPECT_EQ(store::loadWrittenSets(folder.string()).Sets.size(), c.rewritten && !c.modified ? 1u : 0u);
    ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  }
}

// The cloud menu of the window that opens there proposes this folder for its cloud project.
TEST_F(OpenProjectRouteTest, ALinkedFolderIsRecordedAsItsCloudProjectsLocalFolder) {
  // The link is saved before the request, because the handler records the local folder when it
  // finds a stored link.
  store::CloudRemote link;
  link.ProjectID = "proj-1";
  link.OwnerUsername = "mara";
  link.ProjectSlug = "night-drive";
  link.ProjectName = "Night Drive";
  ASSERT_FALSE(store::SaveCloudRemote(target_.string(), link));
  open("{" + field("targetProjectRoot", target_) + "}", 202);
  auto index = loadCloudLocalProjectIndex();
  ASSERT_TRUE(index.ok()) << index.error().message();
  // Exactly one entry is expected: the project id from the link, joined with the folder that was
  // opened.
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].projectId, "proj-1");
  EXPECT_EQ(index->entries[0].localProjectRoot, target_.string());
}

TEST_F(OpenProjectRouteTest, FlStudioFolderOpensItsNewestProjectAndARequestedSetInsideIsKept) {
  fs::path fl = dir_.path() / "Projects" / "Beat";
  testing_support::writeFile(fl / "Old.flp", "FLhd");
  testing_support::writeFile(fl / "New.flp", "FLhd");
  // The file time is set back an hour, since two files written in a row could carry the same time
  // and leave the newest undecided.
  fs::last_write_time(fl / "Old.flp", fs::file_time_type::clock::now() - 1h);
  EXPECT_EQ(open("{" + field("targetProjectRoot", fl) + "}", 202)["targetSetPath"], (fl / "New.flp").string());

  fs::create_directories(target_ / "Backup");
  // The upper-case ending shows that document types are recognised whatever their case, and the
  // subfolder that a set below the top level may be requested.
  testing_support::writeFile(target_ / "Backup" / "Take 2.ALS", setNaming("/old/place"));
  auto chosen = open("{" + field("targetProjectRoot", target_ / "Backup" / "..") + "," +
                         field("targetSetPath", target_ / "Backup" / "Take 2.ALS") + "}",
                     202);
  EXPECT_EQ(chosen["targetProjectRoot"], target_.string()) << "the target is cleaned";
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  // Both openings are expected in the order of the requests, the first with the default document
  // and the second with the requested one.
  EXPECT_EQ(opener_.opened(), (std::vector<std::string>{(fl / "New.flp").string(), (target_ / "Backup" / "Take 2.ALS").string()}));
  EXPECT_TRUE(setNames(target_ / "Backup" / "Take 2.ALS", target_.string())) << "every set of the folder is rewritten";
}

// The reply has gone when the opener fails: nothing is reported to the plug-in, the prepared
// folder stays as it is, and the handoff is withdrawn, since no project opens.
TEST_F(OpenProjectRouteTest, AFailingOpenerWithdrawsTheHandoffAndKeepsTheFolder) {
  // Set before the request is sent, so no opening can be reading it at the same time.
  opener_.failure = base::Error::New("exit status 4");
  auto reply = open("{\"currentProjectRoot\":\"/old/place\"," + field("targetProjectRoot", target_) + "}", 202);
  EXPECT_EQ(reply["message"], "Opening project");
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  EXPECT_EQ(opener_.opened().size(), 1u);
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath()));
  // With the handoff gone, the folder that was left answers for itself again, and the plug-in is
  // not sent to a project that did not open.
  EXPECT_EQ(resolveProjectRootForIdeas("/old/place"), "/old/place");
  EXPECT_TRUE(setNames(target_ / "Song.als", target_.string()));
  EXPECT_EQ(get("/health").status, 200);
}

TEST_F(OpenProjectRouteTest, BadRequestsChangeNothing) {
  fs::path empty = dir_.path() / "Projects" / "Empty";
  fs::create_directories(empty);
  // A folder with a set's ending: the name alone would pass, so this shows that a directory is
  // refused as a document.
  fs::create_directories(target_ / "Folder.als");
  testing_support::writeFile(target_ / "Vox.wav", "RIFF");
  testing_support::writeFile(dir_.path() / "note.txt", "x");
  struct Case {
    std::string body;
    std::string error;
  };
  // The cases follow the order of the handler's checks. The last gets furthest: the folder and its
  // document are accepted and the store is set up, then the unknown idea stops the request before
  // any set is rewritten.
  const Case cases[] = {
      {"[1", "decode request: "},
      {"{\"targetProjectRoot\":7}", "decode request: "},
      {"{}", "targetProjectRoot is required"},
      {"{" + field("targetProjectRoot", dir_.path() / "missing") + "}",
       "stat " + (dir_.path() / "missing").string() + ": no such file or directory"},
      {"{" + field("targetProjectRoot", dir_.path() / "note.txt") + "}", (dir_.path() / "note.txt").string() + " is not a directory"},
      {"{" + field("targetProjectRoot", empty) + "}", "no Ableton Live Set or FL Studio project found in " + empty.string()},
      {"{" + field("targetProjectRoot", target_) + "," + field("targetSetPath", target_ / "Vox.wav") + "}",
       (target_ / "Vox.wav").string() + " is not a supported DAW project document"},
      {"{" + field("targetProjectRoot", target_) + "," + field("targetSetPath", target_ / "Folder.als") + "}",
       (target_ / "Folder.als").string() + " is not a supported DAW project document"},
      {"{" + field("targetProjectRoot", target_) + ",\"idea\":\"Nope\"}", "idea \"Nope\" not found"},
  };
  const std::string before = testing_support::readFile(target_ / "Song.als");
  for (const Case& c : cases) {
    auto reply = open(c.body, 400);
    // rfind with position 0 tests for a prefix, since decode errors go on with details that are
    // not fixed here.
    EXPECT_EQ(std::string(reply["error"]).rfind(c.error, 0), 0u) << c.body << " -> " << std::string(reply["error"]);
  }
  // The same body sent as JSON would get 400 for the missing target; 415 shows that the content
  // type is judged first.
  EXPECT_EQ(post("/ableton/open-project", "{}", {{"Content-Type", "text/plain"}}).status, 415);
  EXPECT_EQ(get("/ableton/open-project").status, 405);
  EXPECT_EQ(testing_support::readFile(target_ / "Song.als"), before);
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath()));
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  EXPECT_TRUE(opener_.opened().empty());
}

// The request names what the system opener runs: only a project document inside the target
// folder is opened, also when a link inside the folder leads elsewhere.
TEST_F(OpenProjectRouteTest, DocumentsOutsideTheTargetFolderAreRefused) {
  fs::path other = dir_.path() / "Elsewhere";
  testing_support::writeFile(other / "Other.als", setNaming("/elsewhere"));
  fs::create_symlink(other / "Other.als", target_ / "Linked.als");
  fs::create_directory_symlink(other, target_ / "Linked Folder");
  // Four ways to the same outside file: its own path, a path climbing out with "..", a link to the
  // file, and a linked folder. The first two fail on the path as written; the last two look inside
  // and fail once links are resolved.
  const std::string outside[] = {
      (other / "Other.als").string(),
      (target_ / ".." / ".." / "Elsewhere" / "Other.als").string(),
      (target_ / "Linked.als").string(),
      (target_ / "Linked Folder" / "Other.als").string(),
  };
  const std::string before = testing_support::readFile(target_ / "Song.als");
  for (const std::string& document : outside) {
    auto reply = open("{" + field("targetProjectRoot", target_) + "," + field("targetSetPath", document) + "}", 400);
    EXPECT_NE(std::string(reply["error"]).find("is not a project document inside " + target_.string()), std::string::npos)
        << document << " -> " << std::string(reply["error"]);
  }
  EXPECT_EQ(testing_support::readFile(target_ / "Song.als"), before);
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath()));
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  EXPECT_TRUE(opener_.opened().empty());
}

// Only a project folder is opened: the root and the home folder are refused before anything is
// searched or changed, and so is a folder whose sets lie only in subfolders.
TEST_F(OpenProjectRouteTest, FoldersThatAreNoProjectAreRefused) {
  const fs::path home = getenv("HOME");
  // The home folder gets a set of its own, so the refusal must come from its being the home folder
  // and not from finding no set.
  testing_support::writeFile(home / "Stray.als", setNaming("/elsewhere"));
  const fs::path loose = dir_.path() / "Loose";
  // The set lies one level down, which is not enough to make the folder above it a project.
  testing_support::writeFile(loose / "Sub" / "Song.als", setNaming("/elsewhere"));
  struct Case {
    fs::path target;
    std::string error;
  };
  const std::string homeRefused = " is the home folder, not a project folder; choose the folder of one project inside it";
  // The home folder is also given with a trailing "." to show that the path is cleaned before it
  // is compared.
  const Case cases[] = {
      {"/", "/ is not a project folder"},
      {home, home.string() + homeRefused},
      {home / "." , home.string() + homeRefused},
      {loose, "no Ableton Live Set or FL Studio project found in " + loose.string() + "; choose a project folder"},
  };
  const std::string before = testing_support::readFile(home / "Stray.als");
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = open("{" + field("targetProjectRoot", c.target) + "}", 400);
    EXPECT_EQ(std::string(reply["error"]), c.error);
    // A search from / would take minutes; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "nothing was searched";
  }
  EXPECT_EQ(testing_support::readFile(home / "Stray.als"), before);
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath()));
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  EXPECT_TRUE(opener_.opened().empty());
}

// The document is checked again when it is opened, and the opener gets its resolved path: a
// link put in its place after the reply does not lead the opener out of the project.
TEST_F(OpenProjectRouteTest, ALinkSwappedInBeforeTheOpeningIsNotOpened) {
  const fs::path other = dir_.path() / "Elsewhere" / "Other.als";
  testing_support::writeFile(other, setNaming("/elsewhere"));
  // The reply means the first check has passed with the real file in place. The swap below has to
  // happen in the delay between that reply and the opening.
  open("{" + field("targetProjectRoot", target_) + "}", 202);
  fs::remove(target_ / "Song.als");
  fs::create_symlink(other, target_ / "Song.als");
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  // The message is built only when the check fails, and then the list has an entry, so front() is
  // not called on an empty one.
  EXPECT_TRUE(opener_.opened().empty()) << opener_.opened().front();
  EXPECT_FALSE(fs::exists(defaultAbletonProjectHandoffPath())) << "no project opens, so the handoff is withdrawn";
}

TEST_F(OpenProjectRouteTest, TheOpenerGetsTheResolvedDocument) {
  const fs::path link = dir_.path() / "Song Link";
  // The target itself is reached through a link. That is allowed, because folder and document are
  // both resolved before they are compared, and the document still lies inside.
  fs::create_directory_symlink(target_, link);
  auto reply = open("{" + field("targetProjectRoot", link) + "}", 202);
  // The reply keeps the path as the caller wrote it, link included, while the opener below gets
  // the resolved one.
  EXPECT_EQ(reply["targetSetPath"], (link / "Song.als").string());
  ASSERT_TRUE(waitForAbletonProjectOpens(5s));
  // canonical is applied to the expected path too, since the test directory may itself lie behind
  // a link.
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{fs::canonical(target_ / "Song.als").string()});
}

}  // namespace
}  // namespace tamsel
