// A repeated status of an unchanged working state is answered without reading a set; any change
// in the folder, a new head or a save asks again, and the answers kept are bounded.
#include "internal/store/status_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "internal/base/clock.h"
#include "internal/store/checkpoint.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/converted_checkout_baseline.h"
#include "internal/store/objects/set_content_cache.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/status.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class StatusCacheTest : public ScanFixture {
 protected:
  // Files written by the test are seconds old as the store's clock sees them, so answers are kept.
  StatusCacheTest() : clock_(std::chrono::system_clock::now() + std::chrono::seconds(10)) { setStoreClock(&clock_); }
  ~StatusCacheTest() override { setStoreClock(nullptr); }

  // The status, and how many sets had to be read for it.
  std::pair<Status, uint64_t> status() {
    const uint64_t before = processAbletonContentCache().modelRequests();
    auto s = GetStatus(root_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return {s.ok() ? *s : Status{}, processAbletonContentCache().modelRequests() - before};
  }

  base::FakeClock clock_;
};

TEST_F(StatusCacheTest, RepeatedStatusOfAnEditedSetReadsNoSetUntilSomethingChanges) {
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({projectPath("Audio/take.wav")}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  write("Song.als", setPlaying({projectPath("Audio/take.wav")}, "128"));

  auto [first, firstReads] = status();
  EXPECT_GE(firstReads, 1u);
  ASSERT_FALSE(first.SemanticChanges.empty());
  auto [again, againReads] = status();
  EXPECT_EQ(againReads, 0u);
  EXPECT_EQ(again.SemanticChanges, first.SemanticChanges);
  EXPECT_EQ(again.FileChanges, first.FileChanges);

  // Each change of the set's file record is another state: new bytes of the same size, a new
  // time stamp alone, a new file in its place.
  const std::string song = projectPath("Song.als");
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"content", [&] { write("Song.als", setPlaying({projectPath("Audio/take.wav")}, "130")); }},
      {"mtime",
       [&] {
         struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
       }},
      {"inode",
       [&] {
         testing_support::writeFile(song + ".new", testing_support::readFile(song));
         std::filesystem::rename(song + ".new", song);
       }},
      {"another file", [&] { write("Audio/other.wav", "RIFF other"); }},
      // In the store folder, yet it decides what the folder is compared with.
      {"the idea's conversion marker", [&] { write(".tamsel/conversions/main.json", "{}"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    EXPECT_GE(status().second, 1u);
    EXPECT_EQ(status().second, 0u);
  }
}

TEST_F(StatusCacheTest, FirstStatusAfterAnEditReadsOnlyTheEditedSet) {
  // The set names a sample of the project by its absolute path, so its saved copy is the portable
  // one: the head's set differs from the file on disk even before the edit.
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({projectPath("Audio/take.wav")}, "120"));
  const uint64_t copiesBeforeSave = portableSetCopies();
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  ASSERT_GT(portableSetCopies(), copiesBeforeSave);
  write("Song.als", setPlaying({projectPath("Audio/take.wav")}, "128"));

  const uint64_t copiesBefore = portableSetCopies();
  auto [first, reads] = status();
  EXPECT_EQ(reads, 1u);  // the working set; the head's model is stored, never its set read again
  // The edited set is described by its musical changes: its portable copy would go unused.
  EXPECT_EQ(portableSetCopies(), copiesBefore);
  EXPECT_FALSE(first.SemanticChanges.empty());
  EXPECT_TRUE(first.FileChanges.empty());  // a modified set is described by its musical changes
}

TEST_F(StatusCacheTest, ASaveMovesTheHeadAndDropsTheAnswer) {
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  write("Song.als", setPlaying({}, "128"));
  ASSERT_FALSE(status().first.SemanticChanges.empty());
  ASSERT_GT(processStatusCache().size(), 0u);

  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "second", "", "").ok());
  auto [after, reads] = status();
  EXPECT_TRUE(after.SemanticChanges.empty());
  EXPECT_TRUE(after.FileChanges.empty());
  EXPECT_EQ(reads, 0u);  // the saved set is taken from the new head unread
}

// A poll right after a save: the files changed within the last seconds may change again within
// one time stamp, so the answer is kept with the bytes those files were read as, and a repeat
// re-hashes them instead of reading the sets. Any other state is answered anew.
TEST_F(StatusCacheTest, AFreshEditIsKeptWhileItsFilesHoldTheBytesRead) {
  clock_.set(std::chrono::system_clock::now());  // every file written from here on is fresh
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  write("Song.als", setPlaying({}, "128"));
  auto fresh = fingerprintWorkingState(root_);
  ASSERT_TRUE(fresh.ok());
  ASSERT_FALSE(fresh->settled);

  auto [first, firstReads] = status();
  EXPECT_GE(firstReads, 1u);
  ASSERT_EQ(first.SemanticChanges.size(), 1u);
  auto [again, againReads] = status();
  EXPECT_EQ(againReads, 0u);
  EXPECT_EQ(again.SemanticChanges, first.SemanticChanges);

  const std::string song = projectPath("Song.als");
  struct Repeat {
    const char* name;
    std::function<void()> apply;
    bool answeredAnew;
  };
  const Repeat repeats[] = {
      {"unchanged", [] {}, false},
      {"touched, same bytes",
       [&] {
         struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         ASSERT_EQ(utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
       },
       true},
      {"the set's bytes", [&] { write("Song.als", setPlaying({}, "129")); }, true},
      {"the set's size", [&] { write("Song.als", setPlaying({}, "129.5")); }, true},
      {"a sample's bytes, same size", [&] { write("Audio/take.wav", "RIFF tak2"); }, true},
      {"a sample's size", [&] { write("Audio/take.wav", "RIFF take 2"); }, true},
  };
  for (const Repeat& repeat : repeats) {
    SCOPED_TRACE(repeat.name);
    const Status before = status().first;
    repeat.apply();
    auto [after, reads] = status();
    EXPECT_EQ(reads >= 1u, repeat.answeredAnew);
    EXPECT_EQ(status().second, 0u);  // the new answer is kept too
    if (std::string_view(repeat.name).starts_with("the set")) {
      EXPECT_NE(after.SemanticChanges, before.SemanticChanges);
    }
    if (std::string_view(repeat.name).starts_with("a sample")) {
      EXPECT_NE(after.FileChanges, before.FileChanges);
    }
  }

  // The kept answer names the set's bytes it was read from: under the same working-state key,
  // other bytes of the set are not given that answer.
  auto project = openProject(root_);
  ASSERT_TRUE(project.ok());
  auto idea = project->ideaID();
  ASSERT_TRUE(idea.ok());
  auto ref = readRef(project->folder(), *idea);
  const std::vector<std::string> storeFiles{convertedCheckoutMarkerPath(project->folder(), *idea)};
  auto now = fingerprintWorkingState(project->folder(), storeFiles);
  ASSERT_TRUE(ref.ok() && now.ok());
  const statusCacheKey key{project->folder(), *idea, *ref, now->digest, storeFilesRecord(storeFiles)};
  ASSERT_NE(processStatusCache().find(key, false), nullptr);
  write("Song.als", setPlaying({}, "130.5"));
  EXPECT_EQ(processStatusCache().find(key, false), nullptr);

  // Once the folder's records are seconds old, they alone tell again.
  clock_.advance(std::chrono::seconds(10));
  EXPECT_GE(status().second, 1u);
  EXPECT_EQ(status().second, 0u);
}

// A folder whose files are nearly all fresh (a project just copied in) is not re-hashed on every
// poll: its answer is kept once the files settle.
TEST_F(StatusCacheTest, ManyFreshFilesAreLeftToSettle) {
  clock_.set(std::chrono::system_clock::now());
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  for (int i = 0; i < 40; ++i) write("Samples/take " + std::to_string(i) + ".wav", "RIFF " + std::to_string(i));
  write("Song.als", setPlaying({}, "128"));
  EXPECT_GE(status().second, 1u);
  EXPECT_GE(status().second, 1u);
  clock_.advance(std::chrono::seconds(10));
  EXPECT_GE(status().second, 1u);
  EXPECT_EQ(status().second, 0u);
}

// A pull or a restore in place links every unchanged file into the folder anew: their change
// times are fresh, their bytes are not. The answer is kept with checks of the files written anew
// alone, and a file rewritten with its modification time set back is still seen.
TEST_F(StatusCacheTest, FilesLinkedAnewNeedNoCheckOfTheirBytes) {
  clock_.set(std::chrono::system_clock::now());
  write("Song.als", setPlaying({}, "120"));
  for (int i = 0; i < 40; ++i) write("Samples/take " + std::to_string(i) + ".wav", "RIFF " + std::to_string(i));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  // Setting a time back moves the change time to now, as a link does.
  const struct timespec older = {std::chrono::system_clock::to_time_t(clock_.now()) - 10, 0};
  auto setModifiedBack = [&](const std::string& rel) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, older};
    ASSERT_EQ(utimensat(AT_FDCWD, projectPath(rel).c_str(), times, 0), 0);
  };
  for (int i = 0; i < 40; ++i) setModifiedBack("Samples/take " + std::to_string(i) + ".wav");
  write("Song.als", setPlaying({}, "128"));

  auto fresh = fingerprintWorkingState(root_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->settled);
  ASSERT_EQ(fresh->recentFiles.size(), 1u);
  EXPECT_EQ(fresh->recentFiles.front().first, projectPath("Song.als"));
  EXPECT_GE(status().second, 1u);
  EXPECT_EQ(status().second, 0u);

  write("Samples/take 7.wav", "RIFF x");  // the same size as "RIFF 7"
  setModifiedBack("Samples/take 7.wav");
  auto [after, reads] = status();
  EXPECT_GE(reads, 1u);
  EXPECT_TRUE(std::any_of(after.FileChanges.begin(), after.FileChanges.end(),
                          [](const FileChange& c) { return c.Path == "Samples/take 7.wav"; }));
  EXPECT_EQ(status().second, 0u);
}

// What a kept fresh answer is checked against: the bytes and the record of each file read. A
// rewrite within one time stamp leaves the record as it was and only the bytes tell.
TEST_F(StatusCacheTest, AKeptFreshAnswerIsGivenOnlyWhileItsFilesHoldTheBytesRead) {
  write("Song.als", "the bytes read");
  const std::string song = projectPath("Song.als");
  auto read = processFileCache().hash(song, true);
  ASSERT_TRUE(read.ok());
  FileInfo laterRecord = read->info;
  laterRecord.mtimeNsec += 1;
  struct Check {
    const char* name;
    fileReadAs check;
    bool given;
  };
  const Check checks[] = {
      {"the bytes read", {song, read->blob, read->info}, true},
      {"other bytes, same record", {song, "sha256:" + std::string(64, '0'), read->info}, false},
      {"another record", {song, read->blob, laterRecord}, false},
      {"a file gone", {projectPath("Gone.als"), read->blob, read->info}, false},
  };
  const auto answer = std::make_shared<const Status>();
  const statusCacheKey key{root_, "main", "h", "f"};
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    statusCache cache;
    cache.store(key, answer, {check.check});
    EXPECT_EQ(cache.find(key, false) != nullptr, check.given);
    EXPECT_EQ(cache.find(key, false) != nullptr, check.given);  // a check passed is kept while fresh
  }

  // Settled: the checks passed are dropped, and the key's fingerprint alone tells from then on.
  statusCache cache;
  cache.store(key, answer, {{song, read->blob, read->info}});
  ASSERT_EQ(cache.find(key, true), answer);
  write("Song.als", "other bytes now");
  EXPECT_EQ(cache.find(key, true), answer);
}

TEST_F(StatusCacheTest, AnUnchangedFolderGetsTheKeptAnswerItselfAndAChangeANewOne) {
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  write("Audio/take.wav", "RIFF take, louder");

  auto first = GetSharedStatus(root_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto again = GetSharedStatus(root_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());  // no copy, so the helper can keep its reply beside it

  write("Audio/take.wav", "RIFF take, louder still");
  auto changed = GetSharedStatus(root_);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->get(), first->get());
  ASSERT_EQ((*changed)->FileChanges.size(), 1u);
  EXPECT_EQ((*changed)->FileChanges[0].NewSize, 23);
}

// The library's objects are written only by saves and named by their content: the fingerprint
// of every poll does not walk them (thousands of folders in a saved project), but the rest of
// the library folder, whose files the scan reports, counts.
TEST_F(StatusCacheTest, TheFingerprintPassesOverTheLibrarysObjectsOnly) {
  write("Song.als", setPlaying({}, "120"));
  write("pelmo/objects/sha256/ab/cdef", "object");
  auto fingerprint = [&] {
    auto taken = fingerprintWorkingState(root_);
    EXPECT_TRUE(taken.ok()) << taken.error().message();
    return taken.ok() ? taken->digest : "";
  };
  const std::string before = fingerprint();
  write("pelmo/objects/sha256/12/3456", "another object");
  write("pelmo/objects/sha256/ab/cdef", "object rewritten");
  EXPECT_EQ(fingerprint(), before);

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"a producer's file in the library folder", [&] { write("pelmo/take.wav", "RIFF"); }},
      {"a folder beside the objects", [&] { std::filesystem::create_directories(projectPath("pelmo/objects2")); }},
      {"the objects folder replaced by a file",
       [&] {
         std::filesystem::remove_all(projectPath("pelmo/objects"));
         write("pelmo/objects", "not a folder");
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string earlier = fingerprint();
    change.apply();
    EXPECT_NE(fingerprint(), earlier);
  }
}

// With the platform's watcher of the project's folders: a file written in a folder made after
// the answer was kept shows on the next status.
TEST_F(StatusCacheTest, AFileInANewFolderShowsOnTheNextStatus) {
  write("Audio/take.wav", "RIFF take");
  write("Song.als", setPlaying({}, "120"));
  ASSERT_TRUE(SaveCheckpointWithAuthor(root_, "first", "", "").ok());
  auto [clean, cleanReads] = status();
  EXPECT_TRUE(clean.FileChanges.empty());
  std::filesystem::create_directories(projectPath("Audio/Vocals"));
  auto [folderMade, folderReads] = status();
  EXPECT_TRUE(folderMade.FileChanges.empty());
  write("Audio/Vocals/take 2.wav", "RIFF take 2");
  auto [fileMade, fileReads] = status();
  ASSERT_EQ(fileMade.FileChanges.size(), 1u);
  EXPECT_EQ(fileMade.FileChanges[0].Path, "Audio/Vocals/take 2.wav");
  EXPECT_EQ(fileMade.FileChanges[0].Change, kFileAdded);
  write("Audio/Vocals/take 2.wav", "RIFF take 2, again");
  auto [fileChanged, changedReads] = status();
  ASSERT_EQ(fileChanged.FileChanges.size(), 1u);
  EXPECT_EQ(fileChanged.FileChanges[0].NewSize, 18);
}

// An answer given without a walk is the one kept for the watch's mark the folder's fingerprint
// was vouched for with, for the same idea, head and store files, for 300 seconds at most.
TEST(StatusCacheWatchTest, AnAnswerWithoutAWalkNeedsTheMarkItWasVouchedFor) {
  base::FakeClock clock(std::chrono::system_clock::now());
  struct ClockInUse {
    explicit ClockInUse(const base::Clock* clock) { setStoreClock(clock); }
    ~ClockInUse() { setStoreClock(nullptr); }
  } clockInUse(&clock);
  statusCache cache;
  const auto s = std::make_shared<const Status>();
  const statusCacheKey kept{"/a", "main", "h1", "f1", "store 1"};
  cache.store(kept, s, {}, 7);
  const statusCacheKey asked{"/a", "main", "h1", "", "store 1"};  // no fingerprint taken
  EXPECT_EQ(cache.findUnchanged(asked, 7), s);
  struct Miss {
    const char* name;
    statusCacheKey key;
    uint64_t mark;
  };
  const Miss misses[] = {
      {"another mark", asked, 8},
      {"another head", {"/a", "main", "h2", "", "store 1"}, 7},
      {"another idea", {"/a", "idea 2", "h1", "", "store 1"}, 7},
      {"the store's files changed", {"/a", "main", "h1", "", "store 2"}, 7},
      {"another folder", {"/b", "main", "h1", "", "store 1"}, 7},
  };
  for (const Miss& miss : misses) EXPECT_EQ(cache.findUnchanged(miss.key, miss.mark), nullptr) << miss.name;

  // Vouched for at most 300 seconds; a walk that finds the answer again vouches anew.
  clock.set(clock.now() + std::chrono::seconds(299));
  EXPECT_EQ(cache.findUnchanged(asked, 7), s);
  clock.set(clock.now() + std::chrono::seconds(1));
  EXPECT_EQ(cache.findUnchanged(asked, 7), nullptr);
  ASSERT_EQ(cache.find(kept), s);
  cache.keepUnchanged(kept, 9);
  EXPECT_EQ(cache.findUnchanged(asked, 9), s);
  EXPECT_EQ(cache.findUnchanged(asked, 7), nullptr);

  // Nothing vouched for: always a walk.
  cache.store(kept, s);
  EXPECT_EQ(cache.findUnchanged(asked, 9), nullptr);
  // An answer kept with checks of fresh files' bytes: the watch would have reported their writes,
  // so it is given unread while the mark stands; a walk that finds it checks the bytes.
  cache.store(kept, s, {fileReadAs{"/a/Song.als", "sha256:00", FileInfo{}}}, 9);
  EXPECT_EQ(cache.findUnchanged(asked, 9), s);
  EXPECT_EQ(cache.findUnchanged(asked, 10), nullptr);
  EXPECT_EQ(cache.find(kept, false), nullptr);  // no /a/Song.als holds those bytes
}

TEST(StatusCacheBoundsTest, OneAnswerPerFolderAndFewFolders) {
  statusCache cache(2);
  Status answer;
  answer.LatestID = "a";
  const auto s = std::make_shared<const Status>(answer);
  cache.store({"/a", "main", "h1", "f1"}, s);
  cache.store({"/a", "main", "h1", "f2"}, s);  // the newer state of the folder replaces the older
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find({"/a", "main", "h1", "f1"}), nullptr);
  EXPECT_NE(cache.find({"/a", "main", "h1", "f2"}), nullptr);
  EXPECT_EQ(cache.find({"/a", "main", "h2", "f2"}), nullptr);  // another head
  cache.store({"/b", "main", "h", "f"}, s);
  ASSERT_NE(cache.find({"/a", "main", "h1", "f2"}), nullptr);  // /a is now the most recent
  cache.store({"/c", "main", "h", "f"}, s);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find({"/b", "main", "h", "f"}), nullptr);
  cache.dropFolder("/a");
  EXPECT_EQ(cache.find({"/a", "main", "h1", "f2"}), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace store
