/*
 * Runs the copy, move and remove functions on real files in a temporary folder and checks what is
 * left on disk as well as the error returned. An error converts to true on failure, so
 * EXPECT_FALSE around a call means it succeeded. Failures that a test cannot easily produce are
 * forced through a scoped fault hook, which is asked at named steps and answers with an errno, or
 * with 0 to let the system go ahead. The cross-volume tests install such a hook through
 * crossVolume, after their files are written.
 */
#include "internal/store/scan/project_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "internal/base/sha256.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/objects/resolver.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using platform::FaultPoint;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Makes the one-step rename fail as it does between two volumes, so the copy path runs.
platform::FaultHook crossVolume(FaultPoint extra = FaultPoint::kMoveRename, int extraErr = 0) {
  return [extra, extraErr](FaultPoint p) {
    // Tested before extra, so the rename fails with EXDEV whatever else is asked for.
    // crossVolume(kCopyWrite, ENOSPC) thus gives EXDEV for the rename, ENOSPC for the write and 0
    // at other points, while the defaults fail the rename alone.
    if (p == FaultPoint::kMoveRename) return EXDEV;
    if (extraErr != 0 && p == extra) return extraErr;
    return 0;
  };
}

TEST(EnsureDestinationReadyTest, CreatesAbsentAcceptsEmptyRefusesOthers) {
  TempDir dir;
  EXPECT_FALSE(ensureDestinationReady(dir / "new/deeper"));
  EXPECT_TRUE(fs::is_directory(dir / "new/deeper"));
  // The folder now exists but is empty, so a repeated call must succeed too.
  EXPECT_FALSE(ensureDestinationReady(dir / "new/deeper"));

  // One hidden file is enough to make a folder count as not empty.
  writeFile(dir / "full/.hidden", "x");
  EXPECT_EQ(ensureDestinationReady(dir / "full").message(),
            (dir / "full").string() + " already exists and is not empty");
  writeFile(dir / "file", "x");
  EXPECT_EQ(ensureDestinationReady(dir / "file").message(), (dir / "file").string() + " exists and is not a directory");
}

// An object copy, whether the volume clones (none here: the hook's 0 lets the system try) or
// refuses to: the right bytes land, wrong ones never count as written, and nothing is replaced.
TEST(CopyTest, ObjectCopyChecksWhatItWroteWhetherClonedOrCopied) {
  // 0 leaves the choice to the volume under the temporary folder; the two errnos force the clone
  // to fail, so the copying path is covered on volumes that can clone as well.
  for (int cloneErr : {0, EOPNOTSUPP, EXDEV}) {
    SCOPED_TRACE(cloneErr);
    platform::ScopedFaultHook hook([cloneErr](FaultPoint p) { return p == FaultPoint::kCloneFile ? cloneErr : 0; });
    TempDir dir;
    // 196,625 bytes, which is 17 more than three blocks of 64 KiB, so a copy made in such blocks
    // has to handle a short last one.
    const std::string bytes(3 * 65536 + 17, 'a');
    writeFile(dir / "object", bytes);
    const std::string id = base::objectId(bytes);

    EXPECT_FALSE(copyNewObjectFile(dir / "object", dir / "sample.wav", id));
    EXPECT_EQ(readFile(dir / "sample.wav"), bytes);

    // An object damaged on disk since it was looked up leaves no file behind.
    base::Error damaged = copyNewObjectFile(dir / "object", dir / "wrong.wav", base::objectId("other"));
    // The object itself is intact; asking for the id of other bytes gives the same mismatch that
    // damage on disk would.
    EXPECT_TRUE(damaged.is(kObjectChecksumMismatch)) << damaged.message();
    EXPECT_FALSE(fs::exists(dir / "wrong.wav"));

    writeFile(dir / "kept.wav", "keep");
    // The id is the right one here, so the existing file is the only reason left to fail.
    EXPECT_EQ(copyNewObjectFile(dir / "object", dir / "kept.wav", id).findErrno(), EEXIST);
    EXPECT_EQ(readFile(dir / "kept.wav"), "keep");
  }
}

// Where the volume cannot clone, the attempt leaves nothing for the copy to trip over.
TEST(CopyTest, AFailedCloneLeavesNoDestination) {
  TempDir dir;
  writeFile(dir / "object", "bytes");
  // Whether this volume can clone is not known beforehand, so either result is accepted and each
  // is checked for what it must leave behind.
  const int err = platform::cloneNewFile((dir / "object").c_str(), (dir / "clone").c_str());
  if (err == 0) {
    EXPECT_EQ(readFile(dir / "clone"), "bytes");
  } else {
    EXPECT_FALSE(fs::exists(dir / "clone")) << err;
  }
  EXPECT_EQ(platform::cloneNewFile((dir / "object").c_str(), (dir / "object").c_str()), EEXIST);
  EXPECT_EQ(readFile(dir / "object"), "bytes");
}

TEST(CopyTest, CopyFileTruncatesAndStreamsLargeContent) {
  TempDir dir;
  std::string big(700 * 1024 + 3, 'a');
  // A single odd byte inside uniform content shows up blocks written at the wrong place, which
  // equal bytes would hide.
  big[123457] = 'b';
  writeFile(dir / "src", big);
  // The old content is 2 MiB and the new about 700 KiB, so without truncation a tail of "z" would
  // remain after the copied bytes.
  writeFile(dir / "dst", std::string(2 * 1024 * 1024, 'z'));
  ASSERT_FALSE(copyFile(dir / "src", dir / "dst"));
  EXPECT_EQ(readFile(dir / "dst"), big);
}

TEST(CopyTest, CopyFileDoesNotWriteThroughADestinationLink) {
  TempDir dir;
  writeFile(dir / "src", "new");
  writeFile(dir / "outside", "keep");
  // The link leads to an existing file: opening through it would truncate "keep" even if the copy
  // failed later.
  fs::create_symlink(dir / "outside", dir / "dst");
  EXPECT_TRUE(copyFile(dir / "src", dir / "dst"));
  EXPECT_EQ(readFile(dir / "outside"), "keep");
}

TEST(CopyTest, PipesAndOtherSpecialFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  // Opening a pipe that has no writer used to block the copy for good.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  base::Error err = copyFile(dir / "pipe", dir / "dst");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "copy " + (dir / "pipe").string() + ": not a regular file");
  EXPECT_FALSE(fs::exists(dir / "dst"));
  fs::create_directories(dir / "tree");
  // The same pipe inside a folder: the refusal must come back out of the tree walk instead of the
  // entry being skipped.
  ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  EXPECT_TRUE(copyDir(dir / "tree", dir / "copy", 0755));
}

TEST(CopyTest, CopyDirKeepsFolderModesAndTurnsFileLinksIntoFiles) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  writeFile(dir / "src/sub/b.txt", "B");
  // 0750 differs from the usual 0755, so a folder created with a default mode would be noticed
  // below.
  fs::permissions(dir / "src/sub", fs::perms(0750));
  fs::create_symlink(dir / "src/a.txt", dir / "src/link.txt");
  ASSERT_FALSE(copyPath(dir / "src", dir / "dst"));
  EXPECT_EQ(readFile(dir / "dst/sub/b.txt"), "B");
  // Asked of the entry itself, because reading the content follows a link and would pass either
  // way.
  EXPECT_FALSE(fs::is_symlink(dir / "dst/link.txt"));
  EXPECT_EQ(readFile(dir / "dst/link.txt"), "A");
  EXPECT_EQ(static_cast<int>(fs::status(dir / "dst/sub").permissions()) & 0777, 0750);

  // A link to a folder, unlike the link to a file above, has to make the whole copy fail.
  fs::create_directories(dir / "src2/real");
  fs::create_directory_symlink(dir / "src2/real", dir / "src2/dirlink");
  EXPECT_TRUE(copyPath(dir / "src2", dir / "dst2"));
}

// A backup or stage goes whole; a link in it goes as a link, never with what it points to.
TEST(RemoveAllTest, RemovesTheTreeButNotWhatItsLinksPointTo) {
  TempDir dir;
  writeFile(dir / "tree/Samples/Recorded/take 1.wav", "RIFF one");
  writeFile(dir / "tree/Samples/take 2.wav", "RIFF two");
  writeFile(dir / "tree/Song.als", "set");
  writeFile(dir / "elsewhere/keep.wav", "RIFF kept");
  // One link to a folder and one to a file: following either while deleting would take keep.wav
  // with it.
  fs::create_directory_symlink(dir / "elsewhere", dir / "tree/Samples/linked folder");
  fs::create_symlink(dir / "elsewhere/keep.wav", dir / "tree/linked take.wav");
  EXPECT_FALSE(removeAll(dir / "tree"));
  // symlink_status looks at the name itself, so a dangling link left at that place would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(readFile(dir / "elsewhere/keep.wav"), "RIFF kept");
  EXPECT_FALSE(removeAll(dir / "tree")) << "a missing folder is already removed";
  EXPECT_FALSE(removeAll(dir / "elsewhere/keep.wav"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/keep.wav"));
}

TEST(MoveItemTest, RenameNeverReplacesAnExistingDestination) {
  TempDir dir;
  writeFile(dir / "from.txt", "new");
  writeFile(dir / "to.txt", "old");
  base::Error err = moveProjectItem(dir / "from.txt", dir / "to.txt");
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix; what follows is the text of the failed rename.
  EXPECT_EQ(err.message().rfind("destination already exists after rename failed: ", 0), 0u) << err.message();
  EXPECT_EQ(readFile(dir / "to.txt"), "old");
  EXPECT_EQ(readFile(dir / "from.txt"), "new");
}

TEST(MoveItemTest, CrossVolumeMoveOfFolderLeavesNoStagingCopy) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  writeFile(dir / "src/sub/b.txt", "B");
  platform::ScopedFaultHook hook(crossVolume());
  ASSERT_FALSE(moveProjectItem(dir / "src", dir / "dst"));
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(readFile(dir / "dst/sub/b.txt"), "B");
  EXPECT_FALSE(fs::exists(dir / "dst.pelmo-partial.tmp"));
}

TEST(MoveItemTest, FailedCrossVolumeCopyKeepsSourceAndRemovesStagingCopy) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  // Content from an interrupted earlier move sits under the staging name. It must be gone at the
  // end even though this move fails as well.
  writeFile(dir / "dst.pelmo-partial.tmp/stale", "left by a crash");
  platform::ScopedFaultHook hook(crossVolume(FaultPoint::kCopyWrite, ENOSPC));
  base::Error err = moveProjectItem(dir / "src", dir / "dst");
  EXPECT_EQ(err.findErrno(), ENOSPC);
  EXPECT_EQ(readFile(dir / "src/a.txt"), "A");
  EXPECT_FALSE(fs::exists(dir / "dst"));
  EXPECT_FALSE(fs::exists(dir / "dst.pelmo-partial.tmp"));
}

TEST(MoveItemTest, FailedSourceRemovalOfAFileKeepsOnlyTheSource) {
  TempDir dir;
  writeFile(dir / "a.txt", "A");
  // The copy is already in place when removing the source fails, so the move has to decide which
  // of the two stays.
  platform::ScopedFaultHook hook(crossVolume(FaultPoint::kMoveRemoveSource, EACCES));
  base::Error err = moveProjectItem(dir / "a.txt", dir / "b.txt");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("remove copied source: ", 0), 0u);
  EXPECT_EQ(readFile(dir / "a.txt"), "A");
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

TEST(MoveItemTest, FailedSourceRemovalOfAFolderKeepsTheCompleteCopy) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  writeFile(dir / "src/b.txt", "B");
  platform::ScopedFaultHook hook(crossVolume(FaultPoint::kMoveRemoveSource, EACCES));
  base::Error err = moveProjectItem(dir / "src", dir / "dst");
  ASSERT_TRUE(err);
  // For a folder the copy stays, since removing a tree can stop half way and leave the source
  // incomplete.
  EXPECT_EQ(readFile(dir / "dst/a.txt"), "A");
  EXPECT_EQ(readFile(dir / "dst/b.txt"), "B");
}

TEST(MoveContentsTest, SkipsStoreItemsAndSameFolder) {
  TempDir dir;
  // "PELMO/x" shows that store names match in any case, and "Pelmo.txt" that the whole name must
  // match.
  for (const char* name : {".tamsel/config.json", "PELMO/x", "Pelmo.txt", "song.als", "Samples/kick.wav"}) {
    writeFile(dir / "src" / name, "x");
  }
  fs::create_directories(dir / "dst");
  // The trailing slash spells the same folder differently, which must still be recognised.
  MovedItems same = moveProjectContents(dir / "src", (dir / "src").string() + "/");
  EXPECT_FALSE(same.error);
  EXPECT_TRUE(same.moved.empty());

  MovedItems result = moveProjectContents(dir / "src", dir / "dst");
  ASSERT_FALSE(result.error) << result.error.message();
  // Names come in byte order, capitals before small letters, so "Samples" precedes "song.als".
  EXPECT_EQ(result.moved, (std::vector<std::string>{"Pelmo.txt", "Samples", "song.als"}));
  EXPECT_TRUE(fs::exists(dir / "src/.tamsel/config.json"));
  EXPECT_TRUE(fs::exists(dir / "src/PELMO/x"));
  EXPECT_TRUE(fs::exists(dir / "dst/Samples/kick.wav"));
}

TEST(MoveContentsTest, ClashWithoutBackupStopsBeforeThatItem) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  writeFile(dir / "src/b.txt", "B");
  writeFile(dir / "src/c.txt", "C");
  writeFile(dir / "dst/b.txt", "old");
  MovedItems result = moveProjectContentsReplacing(dir / "src", dir / "dst", "");
  EXPECT_EQ(result.error.message(), "destination already exists for project item \"b.txt\"");
  // Items go in one by one in listing order: a.txt was moved before the clash on b.txt stopped the
  // run, and it is still reported.
  EXPECT_EQ(result.moved, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile(dir / "dst/b.txt"), "old");

  MovedItems plain = moveProjectContents(dir / "src", dir / "dst");
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(plain.error.message().rfind("move project item \"b.txt\" from ", 0), 0u) << plain.error.message();
  EXPECT_EQ(readFile(dir / "dst/b.txt"), "old");
}

TEST(MoveContentsTest, ClashWithBackupMovesOldItemAsideAndCallsBack) {
  TempDir dir;
  writeFile(dir / "src/a.txt", "A");
  writeFile(dir / "src/b.txt", "B");
  writeFile(dir / "dst/b.txt", "old");
  std::vector<std::string> seen;
  MovedItems result = moveProjectContentsReplacing(dir / "src", dir / "dst", dir / "backup",
                                                   [&](const std::string& name) -> base::Error {
                                                     seen.push_back(name);
                                                     return {};
                                                   });
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(result.moved, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(result.backedUp, std::vector<std::string>{"b.txt"});
  // The callback sees a.txt too, although only b.txt had something to move aside.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(readFile(dir / "backup/b.txt"), "old");
  EXPECT_EQ(readFile(dir / "dst/b.txt"), "B");
}

}  // namespace
}  // namespace store
