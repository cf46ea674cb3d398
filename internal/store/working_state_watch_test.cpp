// A watch vouches for a project folder only while every folder of it is watched and no event was
// lost: each reported change moves its mark, a new folder is watched at once, and anything it
// cannot follow (lost events, a folder gone or moved, a link, too many folders, no watcher) makes
// it give up until a walk builds it again.
#include "internal/store/working_state_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/store/fs/file_watcher.h"
#include "internal/store/status_cache.h"
#include "internal/testing/fake_file_watcher.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

class WorkingStateWatchTest : public ::testing::Test {
 protected:
  WorkingStateWatchTest() : root_((dir_.path() / "Song Project").string()) {
    write("Song.als", "set");
    write("Samples/kick.wav", "RIFF kick");
    write("Samples/Drums/snare.wav", "RIFF snare");
    write(".tamsel/config.json", "{}");
    write("pelmo/objects/ab/cdef", "object");
    write("pelmo/notes.txt", "notes");
  }

  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& bytes) const { testing_support::writeFile(at(rel), bytes); }

  WorkingStateWatchOptions options(size_t maxFolders = 64) {
    WorkingStateWatchOptions o;
    o.maxFolders = maxFolders;
    o.makeWatcher = [this]() -> base::Result<std::unique_ptr<FileWatcher>> {
      if (!watcherAvailable_) return base::Error::New("no folder watcher here");
      auto made = std::make_unique<FakeFileWatcher>();
      made->failAdds(failAdds_);
      fake_ = made.get();
      ++watchersMade_;
      return std::unique_ptr<FileWatcher>(std::move(made));
    };
    return o;
  }

  // The walk of a status: the fingerprint, building the watch.
  workingStateFingerprint walk(workingStateWatch& watch) {
    auto fingerprint = fingerprintWorkingState(root_, {}, &watch);
    EXPECT_TRUE(fingerprint.ok()) << fingerprint.error().message();
    return fingerprint.ok() ? *fingerprint : workingStateFingerprint{};
  }
  void event(const std::string& rel) { fake_->post({WatchEvent::Type::kChange, at(rel), {}}); }

  testing_support::TempDir dir_;
  std::string root_;
  FakeFileWatcher* fake_ = nullptr;  // the watch's current watcher (owned by the watch)
  int watchersMade_ = 0;
  bool watcherAvailable_ = true;
  bool failAdds_ = false;
};

TEST_F(WorkingStateWatchTest, AWalkWatchesEveryFolderOfTheWorkingStateAndAQuietFolderKeepsItsMark) {
  workingStateWatch watch(root_, options());
  EXPECT_FALSE(watch.mark()) << "no word before a walk";
  const workingStateFingerprint first = walk(watch);
  ASSERT_TRUE(first.watchMark);
  for (const char* folder : {"", "Samples", "Samples/Drums", "pelmo"}) EXPECT_TRUE(fake_->watching(at(folder))) << folder;
  // What the fingerprint leaves out, it does not watch either.
  for (const char* folder : {".tamsel", "pelmo/objects", "pelmo/objects/ab"}) EXPECT_FALSE(fake_->watching(at(folder))) << folder;
  EXPECT_EQ(watch.mark(), first.watchMark);
  EXPECT_EQ(watch.mark(), first.watchMark);
  // A walk of the folder the watch vouches for keeps the watcher and the mark.
  EXPECT_EQ(walk(watch).watchMark, first.watchMark);
  EXPECT_EQ(watchersMade_, 1);
}

TEST_F(WorkingStateWatchTest, EachChangeMovesTheMarkAndWhatTheWatchCannotFollowEndsItsWord) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> events;  // as the kernel reports them
    bool stillVouches;
    std::vector<std::string> watchedAfter;
  };
  const std::vector<Case> cases = {
      {"file changed", [&] { write("Samples/kick.wav", "RIFF kick 2"); }, {"Samples/kick.wav"}, true, {}},
      {"file added", [&] { write("Samples/hat.wav", "RIFF hat"); }, {"Samples/hat.wav"}, true, {}},
      {"file deleted", [&] { fs::remove(at("Song.als")); }, {"Song.als"}, true, {}},
      {"file renamed", [&] { fs::rename(at("Song.als"), at("Song 2.als")); }, {"Song.als", "Song 2.als"}, true, {}},
      {"folder's attributes", [&] { fs::permissions(at("Samples"), fs::perms::owner_all); }, {"Samples"}, true, {}},
      {"folder added", [&] { fs::create_directory(at("Vocals")); }, {"Vocals"}, true, {"Vocals"}},
      {"folder moved in with its folders",
       [&] {
         fs::create_directories(dir_.path() / "Elsewhere/A/B");
         testing_support::writeFile(dir_.path() / "Elsewhere/A/B/take.wav", "RIFF take");
         fs::rename(dir_.path() / "Elsewhere", at("Imported"));
       },
       {"Imported"},
       true,
       {"Imported", "Imported/A", "Imported/A/B"}},
      {"folder renamed", [&] { fs::rename(at("Samples/Drums"), at("Samples/Beats")); }, {"Samples/Drums", "Samples/Beats"}, false, {}},
      {"folder deleted", [&] { fs::remove_all(at("Samples/Drums")); }, {"Samples/Drums/snare.wav", "Samples/Drums"}, false, {}},
      {"folder replaced by a file",
       [&] {
         fs::remove_all(at("Samples/Drums"));
         write("Samples/Drums", "a file now");
       },
       {"Samples/Drums"},
       false,
       {}},
      {"link made", [&] { fs::create_symlink(at("Song.als"), at("Song link.als")); }, {"Song link.als"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "Elsewhere");
    write("Song.als", "set");
    write("Samples/kick.wav", "RIFF kick");
    write("Samples/Drums/snare.wav", "RIFF snare");
    workingStateWatch watch(root_, options());
    const workingStateFingerprint before = walk(watch);
    ASSERT_TRUE(before.watchMark);
    c.change();
    for (const std::string& rel : c.events) event(rel);
    const std::optional<uint64_t> after = watch.mark();
    EXPECT_NE(after, before.watchMark);
    EXPECT_EQ(after.has_value(), c.stillVouches);
    for (const std::string& rel : c.watchedAfter) EXPECT_TRUE(fake_->watching(at(rel))) << rel;
    // The next poll walks: it sees the change, and the watch (built again where it gave up)
    // vouches for the new state from a mark no earlier state had.
    const workingStateFingerprint again = walk(watch);
    EXPECT_NE(again.digest, before.digest);
    const bool link = c.name == std::string("link made");
    EXPECT_EQ(again.watchMark.has_value(), !link);
    if (again.watchMark) {
      EXPECT_NE(again.watchMark, before.watchMark);
      EXPECT_EQ(watch.mark(), again.watchMark);
    }
  }
}

TEST_F(WorkingStateWatchTest, AFileInANewFolderMovesTheMarkAgain) {
  workingStateWatch watch(root_, options());
  ASSERT_TRUE(walk(watch).watchMark);
  fs::create_directory(at("Vocals"));
  event("Vocals");
  const std::optional<uint64_t> folderMade = watch.mark();
  ASSERT_TRUE(folderMade);
  ASSERT_TRUE(fake_->watching(at("Vocals")));
  write("Vocals/take 1.wav", "RIFF take");
  event("Vocals/take 1.wav");
  const std::optional<uint64_t> fileMade = watch.mark();
  ASSERT_TRUE(fileMade);
  EXPECT_NE(fileMade, folderMade);
}

TEST_F(WorkingStateWatchTest, LostEventsEndTheWordUntilAWalkBuildsANewWatch) {
  workingStateWatch watch(root_, options());
  const workingStateFingerprint first = walk(watch);
  ASSERT_TRUE(first.watchMark);
  fake_->post({WatchEvent::Type::kError, {}, base::Error::New("file watcher lost events")});
  EXPECT_FALSE(watch.mark());
  EXPECT_FALSE(watch.mark()) << "no word until a walk";
  const workingStateFingerprint rebuilt = walk(watch);
  ASSERT_TRUE(rebuilt.watchMark);
  EXPECT_NE(rebuilt.watchMark, first.watchMark);
  EXPECT_EQ(rebuilt.digest, first.digest);
  EXPECT_EQ(watchersMade_, 2);
  EXPECT_TRUE(fake_->watching(at("Samples/Drums")));
  // A watcher that ends says nothing more either.
  fake_->close();
  EXPECT_FALSE(watch.mark());
}

TEST_F(WorkingStateWatchTest, ChangesInTheStoreFolderAreNoPartOfTheWorkingState) {
  workingStateWatch watch(root_, options());
  const workingStateFingerprint first = walk(watch);
  write(".tamsel/refs", "head");
  event(".tamsel");
  EXPECT_EQ(watch.mark(), first.watchMark);
  // The library's objects folder itself is part of it, what is in it is not watched.
  fs::create_directory(at("pelmo/objects/cd"));
  event("pelmo/objects");
  EXPECT_NE(watch.mark(), first.watchMark);
  EXPECT_TRUE(watch.mark());
  EXPECT_FALSE(fake_->watching(at("pelmo/objects/cd")));
}

TEST_F(WorkingStateWatchTest, AFolderTheWatchCannotCoverIsWalkedEveryTime) {
  struct Case {
    const char* name;
    size_t maxFolders;
    bool watcherAvailable;
    bool failAdds;
    bool link;
  };
  const Case cases[] = {
      {"more folders than the limit", 3, true, false, false},
      {"no folder watcher", 64, false, false, false},
      {"a folder the watcher refuses", 64, true, true, false},
      {"a link in it", 64, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at("Samples/link"));
    if (c.link) fs::create_symlink(at("Samples/kick.wav"), at("Samples/link"));
    watcherAvailable_ = c.watcherAvailable;
    failAdds_ = c.failAdds;
    workingStateWatch watch(root_, options(c.maxFolders));
    EXPECT_FALSE(walk(watch).watchMark);
    EXPECT_FALSE(watch.mark());
    EXPECT_FALSE(walk(watch).watchMark) << "a second walk does not do better";
  }
}

TEST_F(WorkingStateWatchTest, AChangeDuringAWalkLeavesTheWalksMarkBehind) {
  workingStateWatch watch(root_, options());
  const std::optional<uint64_t> begun = watch.beginWalk();
  ASSERT_TRUE(begun);
  watch.enterFolder(root_);
  watch.enterFolder(at("Samples"));
  event("Samples/kick.wav");
  watch.enterFolder(at("Samples/Drums"));
  watch.enterFolder(at("pelmo"));
  EXPECT_TRUE(watch.endWalk(begun, true));
  const std::optional<uint64_t> now = watch.mark();
  ASSERT_TRUE(now);
  EXPECT_NE(now, begun);
  // A walk that failed leaves nothing vouched for.
  workingStateWatch failed(root_, options());
  const std::optional<uint64_t> failedBegun = failed.beginWalk();
  EXPECT_FALSE(failed.endWalk(failedBegun, false));
  EXPECT_FALSE(failed.mark());
}

TEST_F(WorkingStateWatchTest, FoldersPolledLeastRecentlyLoseTheirWatchesAndMarksNeverRepeat) {
  workingStateWatches watches(options(), 2);
  const std::shared_ptr<workingStateWatch> first = watches.forFolder(root_);
  EXPECT_EQ(watches.forFolder(root_), first);
  const std::optional<uint64_t> firstMark = walk(*first).watchMark;
  ASSERT_TRUE(firstMark);
  watches.forFolder(at("Samples"));
  watches.forFolder(at("pelmo"));
  const std::shared_ptr<workingStateWatch> again = watches.forFolder(root_);
  EXPECT_NE(again, first);
  const std::optional<uint64_t> againMark = walk(*again).watchMark;
  ASSERT_TRUE(againMark);
  EXPECT_NE(againMark, firstMark);
}

#if defined(__linux__)
// The platform's watcher: a change made before a poll asks is seen by that poll, without waiting.
TEST_F(WorkingStateWatchTest, ThePlatformsWatcherReportsAChangeBeforeTheNextPollAsks) {
  workingStateWatch watch(root_, WorkingStateWatchOptions{});
  const workingStateFingerprint first = walk(watch);
  ASSERT_TRUE(first.watchMark);
  EXPECT_EQ(watch.mark(), first.watchMark);
  write("Samples/Drums/snare.wav", "RIFF snare 2");
  const std::optional<uint64_t> changed = watch.mark();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first.watchMark);
  // A new folder, then a file in it: the folder's event has it watched before the file comes.
  fs::create_directory(at("Vocals"));
  const std::optional<uint64_t> folderMade = watch.mark();
  ASSERT_TRUE(folderMade);
  EXPECT_NE(folderMade, changed);
  write("Vocals/take 1.wav", "RIFF take");
  const std::optional<uint64_t> fileMade = watch.mark();
  ASSERT_TRUE(fileMade);
  EXPECT_NE(fileMade, folderMade);
  EXPECT_EQ(watch.mark(), fileMade);
  // A folder deleted and made again at its path: the system's watch of it ended with the old one,
  // so the watch gives up, also when the new folder got the old one's number.
  fs::remove_all(at("Vocals"));
  fs::create_directory(at("Vocals"));
  EXPECT_FALSE(watch.mark());
  ASSERT_TRUE(walk(watch).watchMark);
  // A folder renamed: the watch gives up.
  fs::rename(at("Samples/Drums"), at("Samples/Beats"));
  EXPECT_FALSE(watch.mark());
}

// The system drops its watch of a folder deleted: the watcher says so for the folder's path, the
// one thing that tells the folder's watch from a new folder's under the same number.
TEST(PlatformFolderWatcherTest, AWatchedFolderDeletedReportsItsWatchDropped) {
  testing_support::TempDir dir;
  const std::string drums = (dir.path() / "Drums").string();
  fs::create_directory(drums);
  auto watcher = newPlatformFolderWatcher();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message();
  ASSERT_FALSE((*watcher)->add(drums));
  fs::remove_all(drums);
  fs::create_directory(drums);
  bool dropped = false;
  for (const WatchEvent& event : (*watcher)->wait(std::chrono::milliseconds(0))) {
    dropped |= event.type == WatchEvent::Type::kDropped && event.path == drums;
  }
  EXPECT_TRUE(dropped);
}
#endif

}  // namespace
}  // namespace store
