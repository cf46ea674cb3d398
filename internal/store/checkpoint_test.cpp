#include "internal/store/checkpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "internal/base/gzip.h"
#include "internal/base/sha256.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/history_changes.h"
#include "internal/store/records/history.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/records/refs.h"
#include "internal/store/status.h"
#include "internal/testing/own_process.h"
#include "internal/testing/permission_bound.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using scan_testing::ScanFixture;
using testing_support::readFile;
using testing_support::runBoundByPermissions;

class CheckpointTest : public ScanFixture {};

std::vector<std::string> paths(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  for (const FileEntry& f : files) out.push_back(f.Path);
  return out;
}

TEST_F(CheckpointTest, SaveEditStatusSaveHistory) {
  write("Samples/kick.wav", "RIFFkick");
  write("Song.als", setPlaying({projectPath("Samples/kick.wav")}, "120"));

  auto first = SaveCheckpointWithAuthor(root_, "  first take", "  user_1 ", " me\t");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->ParentIDs.empty());
  EXPECT_TRUE(first->Summary.empty());
  EXPECT_TRUE(first->SemanticChanges.empty());
  EXPECT_EQ(first->Message, "  first take");
  EXPECT_EQ(first->AuthorAccountID, "user_1");
  EXPECT_EQ(first->AuthorUsername, "me");
  EXPECT_EQ(first->ProjectRoot, "Song Project");
  EXPECT_EQ(first->SourceDAW, "ableton");
  ASSERT_TRUE(first->Files);
  EXPECT_EQ(paths(*first->Files), (std::vector<std::string>{"Samples/kick.wav", "Song.als"}));
  ASSERT_TRUE(first->AbletonSets && first->AbletonSets->size() == 1);
  EXPECT_FALSE((*first->AbletonSets)[0].Manifest.empty());
  EXPECT_FALSE(first->SessionManifest.empty());
  // The stored record is the returned one, and the ref names it.
  auto loaded = LoadCommit(root_, first->ID);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(readRef(root_, "main").value(), first->ID);
  std::string text = readFile(commitPath(root_, first->ID));
  EXPECT_NE(text.find("\"parentIds\": []"), std::string::npos);
  EXPECT_EQ(text.find("\"summary\""), std::string::npos);

  auto clean = GetStatus(root_);
  ASSERT_TRUE(clean.ok()) << clean.error().message();
  EXPECT_EQ(clean->LatestID, first->ID);
  EXPECT_TRUE(clean->FileChanges.empty());
  EXPECT_TRUE(clean->SemanticChanges.empty());

  write("Song.als", setPlaying({projectPath("Samples/kick.wav")}, "128"));
  write("Samples/snare.wav", "RIFFsnare");
  auto edited = GetStatus(root_);
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  ASSERT_EQ(edited->FileChanges.size(), 1u);  // a modified set is told by its musical changes
  EXPECT_EQ(edited->FileChanges[0].Path, "Samples/snare.wav");
  EXPECT_EQ(edited->FileChanges[0].Change, "added");
  ASSERT_FALSE(edited->SemanticChanges.empty());
  EXPECT_NE(edited->SemanticChanges[0].find("120"), std::string::npos) << edited->SemanticChanges[0];

  auto second = SaveCheckpointWithAuthor(root_, "faster", "", "");
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->ParentIDs, std::vector<std::string>{first->ID});
  EXPECT_EQ(second->Summary, edited->SemanticChanges);

  auto history = History(root_);
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].ID, second->ID);
  EXPECT_EQ((*history)[1].ID, first->ID);
  scan_testing::expectIntactLibrary(root_);
  scan_testing::expectNoTemporaryFiles(root_);
}

TEST_F(CheckpointTest, EmptyFolderWritesNullLists) {
  auto saved = SaveCheckpointWithAuthor(root_, "", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  std::string text = readFile(commitPath(root_, saved->ID));
  EXPECT_NE(text.find("\"directories\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"files\": null"), std::string::npos);
  EXPECT_NE(text.find("\"abletonSets\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"message\""), std::string::npos);
}

TEST_F(CheckpointTest, FolderWithoutStoreHasEmptyHistoryAndEverythingAdded) {
  write("a.wav", "a");
  auto history = History(root_);
  ASSERT_TRUE(history.ok());
  EXPECT_TRUE(history->empty());
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->LatestID, "");
  ASSERT_EQ(status->FileChanges.size(), 1u);
  EXPECT_EQ(status->FileChanges[0].Change, "added");
  EXPECT_FALSE(fs::exists(projectPath(".tamsel")));  // status and history never create a store
}

TEST_F(CheckpointTest, NotADirectory) {
  write("file.txt", "x");
  auto saved = SaveCheckpointWithAuthor(projectPath("file.txt"), "", "", "");
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("is not a directory"), std::string::npos) << saved.error().message();
}

TEST_F(CheckpointTest, OutsideSampleIsBundledAndTheSetMadePortable) {
  testing_support::writeFile(path("Loops/kick.wav"), "RIFFoutside");
  write("Song.als", setPlaying({path("Loops/kick.wav")}));
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  // Before any checkpoint the bundled place shows as added; nothing is written by a status.
  bool listed = false;
  for (const auto& c : status->FileChanges) listed = listed || c.Path == "Samples/Collected/kick.wav";
  EXPECT_TRUE(listed);
  EXPECT_FALSE(fs::exists(projectPath("pelmo")));

  auto saved = SaveCheckpointWithAuthor(root_, "", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(paths(*saved->Files), (std::vector<std::string>{"Samples/Collected/kick.wav", "Song.als"}));
  EXPECT_EQ((*saved->Files)[0].Blob, base::objectId("RIFFoutside"));
  const AbletonSetEntry& set = (*saved->AbletonSets)[0];
  EXPECT_EQ(set.OriginalBlob, base::objectId(readFile(projectPath("Song.als"))));
  EXPECT_NE(set.Blob, set.OriginalBlob);
  EXPECT_EQ((*saved->Files)[1].Blob, set.Blob);
  EXPECT_FALSE(fs::exists(projectPath("Samples")));  // the working folder is not changed
  // The portable copy in the library points at the bundled place.
  std::string portable = readFile(objectPath(root_, set.Blob));
  EXPECT_NE(testing_support::readFile(objectPath(root_, set.OriginalBlob)), portable);

  auto after = GetStatus(root_);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->FileChanges.empty());
  EXPECT_TRUE(after->SemanticChanges.empty()) << after->SemanticChanges[0];
}

// A copy of a project folder whose set still names the original folder's absolute path plays
// its own file at the set's project-relative path: the save keeps that take and bundles nothing
// from the original folder.
TEST_F(CheckpointTest, CopiedProjectKeepsItsOwnTakeOverTheOriginalFolders) {
  testing_support::writeFile(path("Original/Samples/take.wav"), "RIFForiginal take");
  write("Samples/take.wav", "RIFFtake of the copy");
  ableton::FileReference ref;
  ref.RelativePathType = "3";
  ref.RelativePath = "Samples/take.wav";
  ref.Path = path("Original/Samples/take.wav");
  ref.Type = "1";
  testing_support::SetBuilder set;
  set.add(testing_support::TrackBuilder::audio("Vocals")
              .add(testing_support::ClipBuilder::audio("0").id("1").name("Take").currentEnd("4").sample(ref)));
  write("Song.als", set.gzip());

  auto saved = SaveCheckpointWithAuthor(root_, "", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(paths(*saved->Files), (std::vector<std::string>{"Samples/take.wav", "Song.als"}));
  EXPECT_EQ((*saved->Files)[0].Blob, base::objectId("RIFFtake of the copy"));
  // The stored set names the copy's own file.
  const std::string portable = base::gunzip(readFile(objectPath(root_, (*saved->AbletonSets)[0].Blob))).value();
  EXPECT_EQ(portable.find("Original"), std::string::npos) << portable;
  EXPECT_NE(portable.find("Samples/take.wav"), std::string::npos) << portable;
  auto after = GetStatus(root_);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->FileChanges.empty());
}

TEST_F(CheckpointTest, RefusedSampleGivesOneNotice) {
  testing_support::writeFile(path("home/.hidden/kick.wav"), "RIFFhidden");
  // Two sets that play the same refused sample: reported once.
  write("A.als", setPlaying({path("home/.hidden/kick.wav")}));
  write("B.als", setPlaying({path("home/.hidden/kick.wav")}));
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_EQ(status->Notices.size(), 1u);
  EXPECT_NE(status->Notices[0].find("was not bundled because it is in a hidden or system folder."),
            std::string::npos)
      << status->Notices[0];
}

TEST_F(CheckpointTest, ParentRecordWithAnotherIdStopsTheSave) {
  write("a.wav", "a");
  auto first = SaveCheckpointWithAuthor(root_, "one", "", "");
  ASSERT_TRUE(first.ok());
  write("a.wav", "b");
  auto second = SaveCheckpointWithAuthor(root_, "two", "", "");
  ASSERT_TRUE(second.ok());
  auto parent = loadParentCheckpoint(root_, second->ID);
  ASSERT_TRUE(parent.ok() && parent->has_value());
  EXPECT_EQ((*parent)->ID, second->ID);
  EXPECT_FALSE(loadParentCheckpoint(root_, "").value().has_value());

  // The head's record file now holds the first checkpoint.
  fs::copy_file(commitPath(root_, first->ID), commitPath(root_, second->ID), fs::copy_options::overwrite_existing);
  parent = loadParentCheckpoint(root_, second->ID);
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().message(), "previous checkpoint " + shortCheckpointID(second->ID) +
                                          " could not be read, so this checkpoint was not saved; its stored record is "
                                          "checkpoint " + shortCheckpointID(first->ID));
  // A damaged record is the other message.
  testing_support::writeFile(commitPath(root_, second->ID), "{not json");
  parent = loadParentCheckpoint(root_, second->ID);
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().message().rfind("previous checkpoint " + shortCheckpointID(second->ID) +
                                               " could not be read, so this checkpoint was not saved; the project "
                                               "history may be damaged: ",
                                           0),
            0u)
      << parent.error().message();

  // The save stops before writing anything.
  write("a.wav", "c");
  size_t records = std::distance(fs::directory_iterator(projectPath(".tamsel/commits")), fs::directory_iterator());
  auto third = SaveCheckpointWithAuthor(root_, "three", "", "");
  ASSERT_FALSE(third.ok());
  EXPECT_NE(third.error().message().find("could not be read"), std::string::npos) << third.error().message();
  EXPECT_EQ(readRef(root_, "main").value(), second->ID);
  EXPECT_EQ(std::distance(fs::directory_iterator(projectPath(".tamsel/commits")), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(records));
  EXPECT_FALSE(fs::exists(objectPath(root_, base::objectId("c"))));
}

// A store folder below the top level (an older project kept inside this one) is never saved,
// so every checkpoint written is one the store reads back; a project whose history already
// holds such entries saves again.
TEST_F(CheckpointTest, NestedStoreFolderIsNotSavedAndOldRecordsHoldingOneStayReadable) {
  write("a.wav", "a");
  write("Old Song/.tamsel/ideas.json", "{}");
  write("Old Song/.TAMSEL", "x");  // a file with that name, another spelling
  write("Old Song/take.wav", "take");
  std::vector<std::string> notices;
  auto first = SaveCheckpointWithAuthor(root_, "one", "", "", &notices);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(paths(*first->Files), (std::vector<std::string>{"Old Song/take.wav", "a.wav"}));
  EXPECT_EQ(notices,
            (std::vector<std::string>{nestedStoreNotice("Old Song/.TAMSEL"), nestedStoreNotice("Old Song/.tamsel")}));
  EXPECT_TRUE(validatedCloudStorageCommit(root_, first->ID).ok());
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->Notices,
            (std::vector<std::string>{nestedStoreNotice("Old Song/.TAMSEL"), nestedStoreNotice("Old Song/.tamsel")}));
  EXPECT_TRUE(status->FileChanges.empty());

  // The state an earlier scan left: the head lists entries inside the nested store.
  Commit legacy = *first;
  legacy.ParentIDs = {first->ID};
  legacy.Message = "saved with the nested store";
  legacy.Directories->push_back({"Old Song/.tamsel"});
  legacy.Files->push_back({"Old Song/.tamsel/ideas.json", base::objectId("{}"), 2, "other"});
  legacy.ID.clear();
  legacy.ID = commitID(legacy).value();
  ASSERT_FALSE(writeJSON(commitPath(root_, legacy.ID), legacy));
  ASSERT_FALSE(compareAndSwapRef(root_, "main", first->ID, legacy.ID));
  auto read = validatedCloudStorageCommit(root_, legacy.ID);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(paths(*read->Files), (std::vector<std::string>{"Old Song/take.wav", "a.wav"}));

  fs::remove_all(projectPath("Old Song"));
  write("a.wav", "b");
  auto next = SaveCheckpointWithAuthor(root_, "two", "", "");
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(next->ParentIDs, std::vector<std::string>{legacy.ID});
  EXPECT_EQ(paths(*next->Files), (std::vector<std::string>{"a.wav"}));
  // A downloaded record may still not name a store folder at the top.
  EXPECT_FALSE(validateDownloadCommit(withoutNestedStoreEntries(legacy)));
  Commit top = legacy;
  top.Files->push_back({".tamsel/refs/main", base::objectId("{}"), 2, "other"});
  EXPECT_EQ(validateDownloadCommit(withoutNestedStoreEntries(top)).message(),
            "invalid download file \".tamsel/refs/main\"");
}

// A project kept inside this one, at any depth, keeps its store and snapshot library to itself:
// the parent's status and checkpoints leave both out and say why, and save its other files.
TEST_F(CheckpointTest, AProjectInsideTheProjectKeepsItsStoreAndLibrary) {
  write("Song.als", setPlaying({}));
  write("Samples/kick.wav", "RIFFkick");
  write("Stems/Old/Take Project/take.wav", "take");
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "parent", "", "").ok());
  const std::vector<std::string> inner = {"Samples", "Stems/Old/Take Project"};
  for (const std::string& folder : inner) {
    auto saved = SaveCheckpointWithAuthor(projectPath(folder), "inner", "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    ASSERT_TRUE(fs::exists(projectPath(folder + "/pelmo/objects/sha256")));
  }
  const std::vector<std::string> said = {innerProjectNotice("Samples"), innerProjectNotice("Stems/Old/Take Project")};

  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->Notices, said);
  EXPECT_TRUE(status->FileChanges.empty()) << status->FileChanges.front().Path;

  write("Samples/snare.wav", "RIFFsnare");
  std::vector<std::string> notices;
  auto next = SaveCheckpointWithAuthor(root_, "after", "", "", &notices);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(paths(*next->Files), (std::vector<std::string>{"Samples/kick.wav", "Samples/snare.wav", "Song.als",
                                                           "Stems/Old/Take Project/take.wav"}));
  for (const DirectoryEntry& d : *next->Directories) EXPECT_EQ(d.Path.find("pelmo"), std::string::npos) << d.Path;
  EXPECT_EQ(notices, said);
}

// Files and folders the user may not read are reported as unreadable by status, never as
// removed, and a new unreadable file is reported too; a save fails on them.
TEST_F(CheckpointTest, StatusReportsUnreadableFilesInsteadOfRemovingThem) {
  // A fresh start: a thread of an earlier case (a folder watcher) could hold a lock across the fork.
  if (!testing_support::runsInOwnProcess()) return;
  write("a.wav", "a");
  write("Locked/b.wav", "b");
  write("Locked/Deeper/c.wav", "c");
  write("secret.wav", "s");
  write("new secret.wav", "n");
  const std::vector<std::string> locked = {projectPath("Locked"), projectPath("secret.wav"),
                                           projectPath("new secret.wav")};
  auto lines = runBoundByPermissions([&]() -> std::string {
    fs::rename(projectPath("new secret.wav"), path("new secret.wav"));
    auto first = SaveCheckpointWithAuthor(root_, "", "", "");
    if (!first.ok()) return "first save failed: " + first.error().message() + "\n";
    fs::rename(path("new secret.wav"), projectPath("new secret.wav"));
    write("a.wav", "changed");
    for (const std::string& p : locked) chmod(p.c_str(), 0);
    if (int fd = open(projectPath("secret.wav").c_str(), O_RDONLY); fd >= 0) return "skip";
    auto status = GetStatus(root_);
    if (!status.ok()) return "status failed: " + status.error().message() + "\n";
    std::string out;
    for (const auto& c : status->FileChanges) out += std::string(c.Change) + " " + c.Path + "\n";
    for (const auto& n : status->Notices) out += "note: " + n + "\n";
    return out + (SaveCheckpointWithAuthor(root_, "", "", "").ok() ? "saved\n" : "save failed\n");
  });
  for (const std::string& p : locked) chmod(p.c_str(), 0755);
  if (!lines) GTEST_SKIP() << "permissions cannot be made to stop reads here";
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "modified a.wav",
                        "note: " + unreadableNotice("Locked"),
                        "note: " + unreadableNotice("new secret.wav"),
                        "note: " + unreadableNotice("secret.wav"),
                        "save failed",
                    }));
}

TEST_F(CheckpointTest, ConvertedCheckoutComparesWithItsBaseline) {
  write("Song.als", setPlaying({}, "120"));
  auto head = SaveCheckpointWithAuthor(root_, "", "", "");
  ASSERT_TRUE(head.ok()) << head.error().message();
  // The folder now holds the project converted for the other DAW, as the conversion left it.
  fs::remove(projectPath("Song.als"));
  write("Song.flp", testing_support::readFile(projectPath(".tamsel/config.json")));
  write("extra.wav", "new");
  const std::string marker = std::string("{\n") +
                             "  \"format\": \"pelmo-converted-checkout\",\n" +
                             "  \"checkpointId\": \"" + head->ID + "\",\n" +
                             "  \"targetDaw\": \"fl-studio\",\n" +
                             "  \"converterVersion\": \"2026-05-11-ableton-fl-interchange\",\n" +
                             "  \"baselineFiles\": [{\"path\": \"Song.flp\", \"blob\": \"" +
                             base::objectId(testing_support::readFile(projectPath("Song.flp"))) +
                             "\", \"size\": 1, \"kind\": \"application/fl-studio-project\"}]\n}\n";
  write(".tamsel/conversions/main.json", marker);
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_EQ(status->FileChanges.size(), 1u);
  EXPECT_EQ(status->FileChanges[0].Path, "extra.wav");
  EXPECT_TRUE(status->SemanticChanges.empty());
  // A marker for another checkpoint is not this folder's baseline.
  std::string other = marker;
  other.replace(other.find(head->ID), head->ID.size(), "sha256:" + std::string(64, '0'));
  write(".tamsel/conversions/main.json", other);
  status = GetStatus(root_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->FileChanges.size(), 3u);  // Song.als removed, Song.flp and extra.wav added
}

TEST_F(CheckpointTest, HistoryStopsAtACycle) {
  write("a.wav", "a");
  auto first = SaveCheckpointWithAuthor(root_, "one", "", "");
  ASSERT_TRUE(first.ok());
  Commit looped = *first;
  looped.ParentIDs = {first->ID};
  ASSERT_FALSE(writeJSON(commitPath(root_, first->ID), looped));
  auto history = History(root_);
  ASSERT_TRUE(history.ok()) << history.error().message();
  EXPECT_EQ(history->size(), 1u);
}

class HistoryChangesTest : public CheckpointTest {
 protected:
  // Three checkpoints: samples added, a set's tempo changed, a sample removed.
  void SetUp() override {
    CheckpointTest::SetUp();
    write("Samples/kick.wav", "RIFFkick");
    write("Song.als", setPlaying({projectPath("Samples/kick.wav")}, "120"));
    save("one");
    write("Samples/snare.wav", "RIFFsnare");
    write("Song.als", setPlaying({projectPath("Samples/kick.wav")}, "128"));
    save("two");
    fs::remove(fs::path(root_) / "Samples/kick.wav");
    save("three");
  }
  void save(const std::string& note) {
    auto saved = SaveCheckpointWithAuthor(root_, note, "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    saved_.push_back(*saved);
  }
  HistorySummaries listing() {
    auto listed = SharedHistorySummaries(root_);
    EXPECT_TRUE(listed.ok()) << listed.error().message();
    return listed.ok() ? **listed : HistorySummaries{};
  }
  // The changes of the history, and how many of them were computed rather than taken as kept.
  std::pair<std::vector<SharedCheckpointChanges>, uint64_t> changes(checkpointChangesCache& cache) {
    const uint64_t before = cache.computed();
    auto listed = ChangesForHistory(root_, listing(), cache);
    EXPECT_TRUE(listed.ok()) << listed.error().message();
    return {listed.ok() ? *listed : std::vector<SharedCheckpointChanges>{}, cache.computed() - before};
  }
  // Each checkpoint's changes computed alone, newest first.
  std::vector<CheckpointChanges> each() {
    std::vector<CheckpointChanges> out;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      auto changes = ChangesForCheckpoint(root_, *it);
      EXPECT_TRUE(changes.ok()) << changes.error().message();
      out.push_back(changes.ok() ? *changes : CheckpointChanges{});
    }
    return out;
  }
  static void expectSame(const std::vector<SharedCheckpointChanges>& listed, const std::vector<CheckpointChanges>& each) {
    ASSERT_EQ(listed.size(), each.size());
    for (size_t i = 0; i < each.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(listed[i]->FileChanges, each[i].FileChanges);
      EXPECT_EQ(listed[i]->SemanticChanges, each[i].SemanticChanges);
      EXPECT_EQ(listed[i]->ParseErrors, each[i].ParseErrors);
    }
  }
  std::vector<Commit> saved_;
};

// The changes of a listing are each checkpoint's own; asked again, none is computed and no
// record is read (they are given with every record gone), and a new checkpoint is the only one
// computed.
TEST_F(HistoryChangesTest, AHistoryAskedAgainComputesOnlyTheCheckpointsItHasNotMet) {
  checkpointChangesCache cache(1 << 20);
  const std::vector<CheckpointChanges> alone = each();
  auto [first, computed] = changes(cache);
  EXPECT_EQ(computed, 3u);
  expectSame(first, alone);
  EXPECT_FALSE(alone[1].SemanticChanges.empty());
  EXPECT_FALSE(alone[2].FileChanges.empty());

  const HistorySummaries listed = listing();
  std::map<std::string, std::string> records;
  for (const Commit& c : saved_) {
    records[c.ID] = readFile(commitPath(root_, c.ID));
    ASSERT_TRUE(fs::remove(commitPath(root_, c.ID)));
  }
  auto again = ChangesForHistory(root_, listed, cache);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(cache.computed(), 3u);
  expectSame(*again, alone);
  for (const auto& [id, text] : records) testing_support::writeFile(commitPath(root_, id), text);

  write("Samples/hat.wav", "RIFFhat");
  save("four");
  auto [grown, added] = changes(cache);
  EXPECT_EQ(added, 1u);
  expectSame(grown, each());
  EXPECT_EQ(grown[0]->FileChanges.at(0).Path, "Samples/hat.wav");
}

// A checkpoint whose set model did not load is told from its stored sentences and computed again
// on every listing until the model reads; then it is kept.
TEST_F(HistoryChangesTest, ChangesWithoutASetModelAreNotKept) {
  checkpointChangesCache cache(1 << 20);
  const std::vector<CheckpointChanges> alone = each();
  const AbletonSetEntry& set = saved_[0].AbletonSets->at(0);
  const std::vector<std::string> objects = {manifestPath(root_, set.Manifest), LookupObjectPath(root_, set.Blob)};
  for (const std::string& path : objects) {
    ASSERT_FALSE(path.empty());
    fs::rename(path, path + ".away");
  }
  dropStoredModels(root_);
  EXPECT_EQ(changes(cache).second, 3u);
  EXPECT_EQ(changes(cache).second, 1u);  // "two", against the model of "one"
  for (const std::string& path : objects) fs::rename(path + ".away", path);
  auto [read, computed] = changes(cache);
  EXPECT_EQ(computed, 1u);
  expectSame(read, alone);
  EXPECT_EQ(changes(cache).second, 0u);
}

// The kept changes stay within the cache's bytes: what does not fit is computed again.
TEST_F(HistoryChangesTest, KeptChangesStayWithinTheirBound) {
  checkpointChangesCache roomy(1 << 20);
  changes(roomy);
  const size_t all = roomy.bytes();
  ASSERT_GT(all, 0u);
  struct Case {
    size_t bound;
    uint64_t leastAgain, mostAgain;  // computed when asked again
  };
  for (const Case& c : {Case{0, 3, 3}, Case{all - 1, 1, 2}, Case{all, 0, 0}}) {
    SCOPED_TRACE(c.bound);
    checkpointChangesCache cache(c.bound);
    const std::vector<CheckpointChanges> alone = each();
    EXPECT_EQ(changes(cache).second, 3u);
    EXPECT_LE(cache.bytes(), c.bound);
    auto [again, computed] = changes(cache);
    EXPECT_GE(computed, c.leastAgain);
    EXPECT_LE(computed, c.mostAgain);
    EXPECT_LE(cache.bytes(), c.bound);
    expectSame(again, alone);
  }
}

// Two saves of one folder at once: exactly one moves the ref, the other gets the
// compare-and-swap error, and the store stays whole.
TEST_F(CheckpointTest, RacingSavesHaveOneWinner) {
  write("a.wav", "a");
  write("Song.als", setPlaying({}));
  for (int i = 0; i < 10; ++i) write("Audio/take" + std::to_string(i) + ".wav", std::string(20000, 'a' + i));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "base", "", "").ok());
  int raced = 0;
  size_t saves = 1;
  for (int round = 0; round < 3; ++round) {
    write("a.wav", "round " + std::to_string(round));
    std::atomic<int> wins{0};
    std::atomic<int> versionErrors{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Start together, so that both read the ref before either moves it.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        auto saved = SaveCheckpointWithAuthor(root_, "racer " + std::to_string(t), "", "");
        if (saved.ok()) {
          ++wins;
        } else if (saved.error().is(kVersionChanged)) {
          ++versionErrors;
          EXPECT_EQ(saved.error().message(), "version changed while saving; try saving the snapshot again");
        } else {
          ADD_FAILURE() << saved.error().message();
        }
      });
    }
    for (auto& t : threads) t.join();
    // A racer that was held up until the other had finished saves on top of it: a chain, also
    // fine. Either way no save is lost without an error.
    EXPECT_EQ(wins + versionErrors, 2);
    EXPECT_GE(wins, 1);
    raced += versionErrors;
    auto history = History(root_);
    ASSERT_TRUE(history.ok()) << history.error().message();
    saves += static_cast<size_t>(wins.load());
    EXPECT_EQ(history->size(), saves);  // every winner is on the line, nothing else
  }
  EXPECT_GT(raced, 0) << "the saves never overlapped";
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(status->FileChanges.empty());
  scan_testing::expectIntactLibrary(root_);
  scan_testing::expectNoTemporaryFiles(root_);
}

}  // namespace
}  // namespace store
