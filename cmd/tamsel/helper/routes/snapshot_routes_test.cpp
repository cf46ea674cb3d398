// The health and snapshot routes over a real socket, on generated project folders.
#include "cmd/tamsel/helper/routes/snapshot_routes.h"

#include <gtest/gtest.h>

#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/helper/routes/status_reply_cache.h"
#include "internal/base/clock.h"
#include "internal/base/json_reader.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/history_changes.h"
#include "internal/store/records/refs.h"
#include "internal/testing/ableton_set_builder.h"

namespace tamsel {
namespace {

using testing_support::writeFile;

// The bytes of a gzipped set with one MIDI track. Two calls with different tempos give sets that
// differ in tempo alone, a change the status tells in sentences.
std::string setWithTempo(const std::string& tempo) {
  return testing_support::SetBuilder().tempo(tempo).add(testing_support::TrackBuilder::midi("Bass")).gzip();
}

// The keys of a JSON object, in order.
std::vector<std::string> keys(const base::json::Value& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// Gives each test a running helper and an empty project folder, and speaks to the helper as a
// client would. The request helpers read project_ at the time of the call, so a test may point it
// at another folder halfway through.
class SnapshotRoutesTest : public HelperFixture {
 protected:
  void SetUp() override {
    start();
    // The space in the name makes each query depend on correct percent-encoding.
    project_ = (dir_ / "Song Project").string();
    std::filesystem::create_directories(project_);
  }
  std::string quotedProject() const { return "\"" + project_ + "\""; }
  // The note goes into the JSON without escaping, so it must hold no quotes or backslashes. A
  // status other than 200 is recorded as a failure but does not stop the test.
  base::json::Value save(const std::string& note) {
    auto reply = post("/checkpoint", "{\"projectRoot\":" + quotedProject() + ",\"message\":\"" + note + "\"}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json(reply);
  }
  // Encodes spaces and nothing else; a folder path with other reserved characters, such as & or #,
  // would break the query.
  std::string encodedProject() const {
    std::string out;
    for (char c : project_) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
  std::string project_;
};

// Pins the exact bytes for a folder that has neither files nor checkpoints: status drops every
// key, while history keeps its key with an empty list. Both bodies end in a newline.
TEST_F(SnapshotRoutesTest, EmptyProject) {
  auto status = get("/status?projectRoot=" + encodedProject());
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, "{}\n");
  auto history = get("/history?projectRoot=" + encodedProject());
  EXPECT_EQ(history.status, 200);
  EXPECT_EQ(history.body, "{\"checkpoints\":[]}\n");
}

TEST_F(SnapshotRoutesTest, SaveStatusAndHistory) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  writeFile(project_ + "/Samples/kick.wav", "RIFF kick");
  auto first = save("");
  // The exact key list also proves what is left out: the empty note gives no message, and there
  // are no native plug-ins, summary lines, change details or notices to report.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"id", "shortId", "sourceDaw", "files", "projectDocuments",
                                                    "abletonSets"}));
  EXPECT_EQ(first["files"], 2);
  EXPECT_EQ(first["abletonSets"], 1);
  // The 7 skipped characters are "sha256:"; the next 12 are the short form.
  EXPECT_EQ(first["shortId"], first["id"].get<std::string>().substr(7, 12));
  auto stored = store::LoadCommit(project_, first["id"].get<std::string>());
  ASSERT_TRUE(stored.ok());
  // No account is signed in here, so the checkpoint is stored without an author.
  EXPECT_EQ(stored->AuthorAccountID, "");
  EXPECT_EQ(stored->AuthorUsername, "");

  writeFile(project_ + "/Song.als", setWithTempo("128"));
  writeFile(project_ + "/Samples/kick.wav", "RIFF kick, louder");
  auto statusReply = get("/status?projectRoot=" + encodedProject());
  auto status = json(statusReply);
  SCOPED_TRACE(statusReply.body);
  EXPECT_EQ(status["latestId"], first["id"]);
  // The sample comes first because the set is not in this list at all: its tempo change is told by
  // sentences, checked below.
  EXPECT_EQ(status["fileChanges"][0]["path"], "Samples/kick.wav");
  EXPECT_EQ(status["fileChanges"][0]["change"], "modified");
  // "RIFF kick" has 9 bytes and ", louder" adds 8, which makes 17.
  EXPECT_EQ(status["fileChanges"][0]["newSize"], 17);
  ASSERT_FALSE(status["semanticChanges"].empty());

  auto second = save("Faster");
  EXPECT_EQ(second["message"], "Faster");
  auto history = json(get("/history?projectRoot=" + encodedProject()));
  ASSERT_EQ(history["checkpoints"].size(), 2u);
  // The newest checkpoint comes first.
  EXPECT_EQ(history["checkpoints"][0]["id"], second["id"]);
  EXPECT_EQ(history["checkpoints"][0]["fileChanges"][0]["change"], "modified");
  EXPECT_EQ(history["checkpoints"][1]["id"], first["id"]);

  auto summary = json(get("/history?summary=true&projectRoot=" + encodedProject()));
  // The second save had a note and the first had none, so the message key is in the first entry
  // alone. Neither entry has change keys, though both checkpoints have changes.
  EXPECT_EQ(keys(summary["checkpoints"][0]), (std::vector<std::string>{"id", "shortId", "message", "createdAt", "files"}));
  EXPECT_EQ(keys(summary["checkpoints"][1]), (std::vector<std::string>{"id", "shortId", "createdAt", "files"}));

  // One checkpoint by its full id, with changes even when a summary is asked for.
  const std::string id = first["id"].get<std::string>();
  // The id is accepted with and without its prefix, and the reply gives the prefixed form for
  // both.
  for (const std::string& given : {id, id.substr(7)}) {
    auto one = json(get("/history?summary=true&checkpointId=" + given + "&projectRoot=" + encodedProject()));
    ASSERT_EQ(one["checkpoints"].size(), 1u);
    EXPECT_EQ(one["checkpoints"][0]["id"], id);
    EXPECT_TRUE(one["checkpoints"][0].contains("fileChanges"));
  }
}

// A set edited in ways no sentence tells, or one that no longer reads, is listed as a modified
// file (with its parse error when it has one), in the status and in the history; a set whose
// sentences tell its change is described by them alone. The same with a take recorded into the
// folder that the set plays (as Live refers to it), which stores the set through its portable copy.
TEST_F(SnapshotRoutesTest, ASetChangedWithoutSentencesIsListedAsAFile) {
  using testing_support::ClipBuilder;
  using testing_support::SetBuilder;
  using testing_support::TrackBuilder;
  // Numbers the project folders across both rounds. Each case needs a folder of its own, because
  // it expects a history of exactly two checkpoints.
  int n = 0;
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "with a recorded take" : "without samples");
    // Builds the same set apart from the four arguments, so an edited set differs from the base in
    // just the part its case names. With a take it also gets an audio track that plays the
    // recorded file.
    const auto set = [take](const std::string& tempo, const std::string& trackName, const std::string& clipName,
                            const std::string& extra) {
      SetBuilder built;
      built.tempo(tempo).add(
          TrackBuilder::midi("Bass").userName(trackName).add(ClipBuilder::midi("0").id("1").name(clipName)).raw(extra));
      if (take) {
        ableton::FileReference recorded;
        recorded.RelativePathType = "3";
        recorded.RelativePath = "Samples/Recorded/Vocal 0001.wav";
        recorded.Path = "/Users/producer/Music/Song Project/Samples/Recorded/Vocal 0001.wav";
        recorded.Type = "1";
        built.add(TrackBuilder::audio("Vocal").add(
            ClipBuilder::audio("0").id("2").name("Take").currentEnd("4").sample(recorded)));
      }
      return built;
    };
    // base is the compressed form that each case saves first. whole is the same content as plain
    // XML, used as an edit of its own and as the source of the XML cut in half.
    const std::string base = set("120", "", "Riff", "").gzip();
    const std::string whole = set("120", "", "Riff", "").xml();
    // The two flags are never both true here. With neither set, the edit is readable but no
    // sentence describes it, so the file listing is the one sign of the change.
    struct Case {
      const char* name;
      std::string edited;
      bool sentences;   // the change is told by sentences, and the set is not listed
      bool parseError;  // the set no longer reads
    };
    const Case cases[] = {
        {"track renamed", set("120", "Sub", "Riff", "").gzip(), false, false},
        {"clip renamed", set("120", "", "Hook", "").gzip(), false, false},
        {"element the reader does not keep", set("120", "", "Riff", "<Annotation Value=\"louder\"/>").gzip(), false,
         false},
        {"saved again as plain text", whole, false, false},
        {"tempo changed", set("128", "", "Riff", "").gzip(), true, false},
        {"cut short", base.substr(0, base.size() / 2), false, true},
        {"empty", "", false, true},
        {"random bytes", "\x93\x07\xff junk \xde\xad", false, true},
        {"XML cut mid-element", testing_support::gzipForTest(whole.substr(0, whole.size() / 2)), false, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      project_ = (dir_ / ("Project " + std::to_string(++n))).string();
      // Written before the base save, so the take is part of both checkpoints and never shows as a
      // change. Song.als can then be expected as the single listed file.
      if (take) writeFile(project_ + "/Samples/Recorded/Vocal 0001.wav", "RIFF vocal take");
      writeFile(project_ + "/Song.als", base);
      save("base");
      writeFile(project_ + "/Song.als", c.edited);

      // Asked before the second save, while the edit still differs from the latest checkpoint;
      // afterwards there would be nothing to report.
      auto statusReply = get("/status?projectRoot=" + encodedProject());
      ASSERT_EQ(statusReply.status, 200) << statusReply.body;
      auto status = json(statusReply);
      SCOPED_TRACE(statusReply.body);
      save("edited");
      auto history = json(get("/history?projectRoot=" + encodedProject()));
      ASSERT_EQ(history["checkpoints"].size(), 2u);
      // The status before the save and the newest history entry after it have to describe the edit
      // in the same way, so both go through the same checks.
      for (const base::json::Value& changes : {status, history["checkpoints"][0]}) {
        SCOPED_TRACE(changes.dump());
        // A change shows either as a listed file or as sentences, not as both and not as neither.
        EXPECT_EQ(changes.contains("fileChanges"), !c.sentences);
        EXPECT_EQ(changes.contains("semanticChanges"), c.sentences);
        // The key is tested again because the expectation above does not stop the test, and at()
        // fails on a missing key.
        if (!c.sentences && changes.contains("fileChanges")) {
          ASSERT_EQ(changes.at("fileChanges").size(), 1u);
          EXPECT_EQ(changes.at("fileChanges").at(0).at("path"), "Song.als");
          EXPECT_EQ(changes.at("fileChanges").at(0).at("change"), "modified");
        }
        ASSERT_EQ(changes.contains("parseErrors"), c.parseError);
        if (c.parseError) {
          ASSERT_EQ(changes.at("parseErrors").size(), 1u);
          // Finding the text at position 0 means the error starts with the file's name; the
          // reader's own wording after it is left open.
          EXPECT_EQ(changes.at("parseErrors").at(0).get<std::string>().rfind("Song.als: ", 0), 0u);
        }
      }
    }
  }
}

TEST_F(SnapshotRoutesTest, AnUnchangedStatusIsAnsweredWithTheTextWrittenForIt) {
  // Files written here are seconds old as the store's clock sees them, so its answers are kept.
  base::FakeClock clock(std::chrono::system_clock::now() + std::chrono::seconds(10));
  store::setStoreClock(&clock);
  // Puts the store's clock back even when an ASSERT leaves the test early. It is declared after
  // the fake clock and so is destroyed first, which means the store never holds a pointer to a
  // dead clock.
  struct ClockReset {
    ~ClockReset() { store::setStoreClock(nullptr); }
  } reset;
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  writeFile(project_ + "/Samples/kick.wav", "RIFF kick");
  save("");
  writeFile(project_ + "/Samples/kick.wav", "RIFF kick, louder");

  const std::string url = "/status?projectRoot=" + encodedProject();
  // The cache and its counter belong to the whole process, so the test compares differences, not
  // totals.
  const uint64_t writesBefore = processStatusReplyCache().writes();
  auto first = get(url);
  auto again = get(url);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(again.body, first.body);
  // Two requests, one written text: equal bodies alone would not show that the second came from
  // the cache.
  EXPECT_EQ(processStatusReplyCache().writes() - writesBefore, 1u);

  // A change between two polls is always answered anew.
  writeFile(project_ + "/Samples/kick.wav", "RIFF kick, louder still");
  auto changed = get(url);
  // The 17 bytes of the earlier text and the 6 of " still" make 23, so the reply was read from the
  // new file.
  EXPECT_EQ(json(changed)["fileChanges"][0]["newSize"], 23) << changed.body;
  EXPECT_EQ(processStatusReplyCache().writes() - writesBefore, 2u);
  EXPECT_EQ(get(url).body, changed.body);
  // The new answer is kept in its turn: the fourth request adds no write.
  EXPECT_EQ(processStatusReplyCache().writes() - writesBefore, 2u);
}

// The window polls right after the DAW saved: the repeat is answered from the kept text while
// the set holds the bytes the answer was read from, and anew once it holds others.
TEST_F(SnapshotRoutesTest, APollRightAfterAnEditIsRepeatedFromTheKeptAnswer) {
  base::FakeClock clock(std::chrono::system_clock::now());  // every file written from here on is fresh
  store::setStoreClock(&clock);
  // Destroyed before the clock above it, so the store lets go of the fake clock while it still
  // exists.
  struct ClockReset {
    ~ClockReset() { store::setStoreClock(nullptr); }
  } reset;
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  save("");
  writeFile(project_ + "/Song.als", setWithTempo("128"));

  const std::string url = "/status?projectRoot=" + encodedProject();
  const uint64_t writesBefore = processStatusReplyCache().writes();
  auto first = get(url);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(get(url).body, first.body);
  EXPECT_EQ(processStatusReplyCache().writes() - writesBefore, 1u);

  // "128" and "129" are equally long, so the uncompressed set keeps its length and the edit shows
  // in the content.
  writeFile(project_ + "/Song.als", setWithTempo("129"));
  auto changed = get(url);
  EXPECT_NE(changed.body, first.body);
  EXPECT_EQ(get(url).body, changed.body);
  // Four requests and two texts: one for tempo 128 and one for 129, each sent twice.
  EXPECT_EQ(processStatusReplyCache().writes() - writesBefore, 2u);
}

// The full history asked again computes no checkpoint's changes and answers the same bytes; a
// new checkpoint is the only one computed, and shows on the next poll.
TEST_F(SnapshotRoutesTest, AFullHistoryPollComputesOnlyTheCheckpointsItHasNotMet) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  save("one");
  writeFile(project_ + "/Song.als", setWithTempo("128"));
  save("two");
  const std::string url = "/history?projectRoot=" + encodedProject();
  store::checkpointChangesCache& cache = store::processCheckpointChangesCache();
  // Read after both saves, so whatever they computed themselves is not counted.
  const uint64_t before = cache.computed();
  auto first = get(url);
  ASSERT_EQ(first.status, 200) << first.body;
  // The first poll meets two checkpoints and computes the changes of each once.
  EXPECT_EQ(cache.computed() - before, 2u);
  EXPECT_EQ(get(url).body, first.body);
  EXPECT_EQ(cache.computed() - before, 2u);

  writeFile(project_ + "/Samples/kick.wav", "RIFF kick");
  save("three");
  auto grown = json(get(url));
  // One more than before, for "three" alone; the save and the poll after it together compute
  // nothing else.
  EXPECT_EQ(cache.computed() - before, 3u);
  ASSERT_EQ(grown["checkpoints"].size(), 3u);
  EXPECT_EQ(grown["checkpoints"][0]["fileChanges"][0]["path"], "Samples/kick.wav");
  // The entry for "two" has moved from the top to second place and must be otherwise unchanged,
  // key for key.
  EXPECT_EQ(grown["checkpoints"][1].dump(), json(first)["checkpoints"][0].dump());
  // "two" changed the tempo, so its sentences have to survive being answered from the kept
  // changes.
  EXPECT_FALSE(grown["checkpoints"][1]["semanticChanges"].empty());
}

TEST_F(SnapshotRoutesTest, Refusals) {
  writeFile(project_ + "/a.txt", "a");
  const std::string id = save("")["id"].get<std::string>();
  std::string upper = id.substr(7);
  // The cast to unsigned char is needed because toupper is undefined for negative values. Decimal
  // digits stay as they are; the letters a to f become upper case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string kFullID = "{\"error\":\"a full snapshot ID is required\"}\n";
  const std::string kRootRequired = "{\"error\":\"projectRoot is required\"}\n";
  struct Case {
    std::string target;
    std::string body;
  };
  // The first case has two faults and shows the order of the checks: the project root is refused
  // before the checkpoint id is looked at. The later ones give a short id, upper-case digits, a
  // name and an empty value, which all get the same refusal.
  const Case cases[] = {
      {"/history?projectRoot=&checkpointId=bad", kRootRequired},
      {"/history", kRootRequired},
      {"/status", kRootRequired},
      {"/history?checkpointId=" + id.substr(7, 12) + "&projectRoot=" + encodedProject(), kFullID},
      {"/history?checkpointId=" + upper + "&projectRoot=" + encodedProject(), kFullID},
      {"/history?checkpointId=main&projectRoot=" + encodedProject(), kFullID},
      {"/history?checkpointId=&projectRoot=" + encodedProject(), kFullID},
  };
  for (const Case& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, 400) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // 64 times "a" passes the check of the digits, so this refusal comes from loading the
  // checkpoint. The test fixes the shape of the error and leaves its wording open.
  auto unknown = get("/history?checkpointId=" + std::string(64, 'a') + "&projectRoot=" + encodedProject());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body.rfind("{\"error\":\"", 0), 0u);
  auto missing = post("/checkpoint", "{\"projectRoot\":\"" + (dir_ / "no such folder").string() + "\"}");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_EQ(post("/checkpoint", "{\"message\":\"x\"}").body, kRootRequired);
}

// A signed-in account whose id and name carry white space at both ends or around them. Saving and
// deleting succeed without doing anything, so Load gives the same account each time.
class FakeCredentials final : public credentialStore {
 public:
  base::Error Delete() override { return {}; }
  base::Result<accountCredential> Load() override {
    accountCredential c;
    c.account.accountId = " user_42\n";
    c.account.username = "  dj-pelmo  ";
    return c;
  }
  base::Error Save(const accountCredential&) override { return {}; }
};

TEST_F(SnapshotRoutesTest, AuthorIsTheSignedInAccountTrimmed) {
  FakeCredentials credentials;
  // Declared after the credentials it refers to, so it is gone before they are.
  ScopedCredentialStore scoped(credentials);
  writeFile(project_ + "/a.txt", "a");
  auto saved = save("x");
  auto stored = store::LoadCommit(project_, saved["id"].get<std::string>());
  ASSERT_TRUE(stored.ok());
  // " user_42" with its line break is stored as "user_42", and the name loses two spaces on each
  // side. The trimming thus happens before the checkpoint is written, not when it is shown.
  EXPECT_EQ(stored->AuthorAccountID, "user_42");
  EXPECT_EQ(stored->AuthorUsername, "dj-pelmo");
}

}  // namespace
}  // namespace tamsel
