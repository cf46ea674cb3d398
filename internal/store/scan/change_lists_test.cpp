/*
 * Checks the list builders and filters on values made in memory: file comparison, path predicates,
 * visible files and texts, the merge of stored with recomputed changes, and a checkpoint with no
 * parent. Small helpers build the records, and no test writes a project to disk. Whole lists are
 * compared element by element, so the order of a result is tested along with its content.
 */
#include "internal/store/scan/change_lists.h"

#include <gtest/gtest.h>

namespace store {
namespace {

// The kind stays empty and the size defaults to 1, so a test states a size only where the result
// shows it.
FileEntry file(std::string path, std::string blob, int64_t size = 1) { return {path, blob, size, ""}; }

TEST(ChangeListsTest, CompareFiles) {
  // The same path in two Unicode forms with the same content is no change.
  EXPECT_TRUE(compareFiles({file("Cafe\xCC\x81.als", "b1")}, {file("Caf\xC3\xA9.als", "b1")}).empty());
  // Files are matched by path, not by content: two files that trade blobs give two modifications,
  // not a pair of renames.
  auto swapped = compareFiles({file("a.wav", "x", 1), file("b.wav", "y", 2)}, {file("a.wav", "y", 2), file("b.wav", "x", 1)});
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(swapped[0], (FileChange{"a.wav", "modified", "x", "y", 1, 2}));
  EXPECT_EQ(swapped[1], (FileChange{"b.wav", "modified", "y", "x", 2, 1}));
  // same.wav goes from size 1 to 99 with its blob unchanged and is not reported, since the blob
  // decides. For an added or removed file the absent side has an empty blob and size 0.
  auto mixed = compareFiles({file("gone.wav", "g", 7), file("same.wav", "s")}, {file("same.wav", "s", 99), file("new.wav", "n", 3)});
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0], (FileChange{"gone.wav", "removed", "g", "", 7, 0}));
  EXPECT_EQ(mixed[1], (FileChange{"new.wav", "added", "", "n", 0, 3}));
}

TEST(ChangeListsTest, PathRules) {
  // The folder counts only at the project root, in any letter case, after a leading "./" is
  // dropped. Its bare name matches too.
  for (std::string p : {"Backup/Song [2024-01-01 101010].als", "./Backup/x.als", "BACKUP/x", "backup"}) {
    EXPECT_TRUE(isAbletonBackupPath(p)) << p;
  }
  EXPECT_FALSE(isAbletonBackupPath("Project/Backup/x.als"));
  EXPECT_FALSE(isAbletonBackupPath(""));
  // Some names are noise at any depth, such as Icon followed by a carriage return, while folders
  // like .git count only at the root.
  for (std::string p : {".git/config", "pelmo/a/b.wav", ".tamsel/config.json", "Samples/Icon\r", "Loops/kick.wav.ASD",
                        "Thumbs.db", "./././.DS_Store", "Backup/x.als", "Samples/desktop.ini"}) {
    EXPECT_TRUE(isProducerNoisePath(p)) << p;
  }
  // Near misses: icon without the carriage return, .git below the root, and a name that merely
  // starts with desktop.ini.
  for (std::string p : {"Samples/icon", "Song.als", "Sub/.git/x", "desktop.ini.wav"}) {
    EXPECT_FALSE(isProducerNoisePath(p)) << p;
  }
  EXPECT_TRUE(isAbletonFreezeRenderPath("./Samples/Processed/Freeze/Freeze Bass.wav"));
  EXPECT_TRUE(isCollectedMediaPath(" ./samples/COLLECTED/kick.wav"));
  // The folder itself is not media; a path must go on below it.
  EXPECT_FALSE(isCollectedMediaPath("Samples/Collected"));
  EXPECT_TRUE(isCollectedMediaPath("SAMPLES/Collected/Ä take.wav"));
  EXPECT_FALSE(isCollectedMediaPath("Samples/Collection/kick.wav"));
  EXPECT_TRUE(isAbletonSetDocumentPath("Song.ALS"));
  EXPECT_FALSE(isAbletonSetDocumentPath("Song.flp"));
}

ableton::SemanticChange withKind(std::string kind, std::string setting = "") {
  ableton::SemanticChange c;
  c.Kind = kind;
  c.Setting = setting;
  c.Text = kind;
  return c;
}

TEST(ChangeListsTest, VisibleFileChanges) {
  // The input is deliberately unsorted. The expected lists are in byte order, where capitals
  // precede small letters, so b.wav comes last.
  std::vector<FileChange> changes = {
      {"b.wav", "added", "", "n", 0, 1},
      {"Song.als", "modified", "o", "n", 1, 1},
      {"New.als", "added", "", "n", 0, 1},
      {"Old.als", "removed", "o", "", 1, 0},
      {"Samples/Collected/kick.wav", "added", "", "n", 0, 1},
      {"Samples/Processed/Freeze/Freeze Bass.wav", "added", "", "n", 0, 1},
      {".DS_Store", "added", "", "n", 0, 1},
  };
  auto pathsOf = [](const std::vector<FileChange>& list) {
    std::vector<std::string> paths;
    for (const auto& c : list) paths.push_back(c.Path);
    return paths;
  };
  // No sentence describes the modified set: it stays listed.
  EXPECT_EQ(pathsOf(producerVisibleFileChanges(changes)),
            (std::vector<std::string>{"New.als", "Old.als", "Samples/Collected/kick.wav",
                                      "Samples/Processed/Freeze/Freeze Bass.wav", "Song.als", "b.wav"}));
  // Each of these hides one file: the collection sentence covers Samples/Collected/kick.wav and
  // the freeze sentence covers the Freeze render. Without them, as in the call above, both stay
  // listed.
  const std::vector<ableton::SemanticChange> semantic = {withKind("media-collection"),
                                                         withKind("track-freeze", "freeze")};
  EXPECT_EQ(pathsOf(producerVisibleFileChangesWithSemantic(changes, semantic, {"Other.als"})),
            (std::vector<std::string>{"New.als", "Old.als", "Song.als", "b.wav"}))
      << "the sentences describe another set";
  EXPECT_EQ(pathsOf(producerVisibleFileChangesWithSemantic(changes, semantic, {"Song.als"})),
            (std::vector<std::string>{"New.als", "Old.als", "b.wav"}))
      << "a described set is told by its sentences alone";
}

TEST(ChangeListsTest, VisibleTextsAndParseErrors) {
  EXPECT_EQ(addedAbletonSetChange("Backup/x.als").Text, "Added Ableton Set \"Backup/x.als\".");
  // Naming a backup path in quotes is not enough to hide a text: the added backup set goes, the
  // tempo sentence stays.
  EXPECT_EQ(producerVisibleSemanticChanges({"Added Ableton Set \"Backup/x.als\".", "Added Ableton Set \"x.als\".",
                                            "Tempo changed \"Backup/\""}),
            (std::vector<std::string>{"Added Ableton Set \"x.als\".", "Tempo changed \"Backup/\""}));
  // An error that is nothing but a noise path, like .git, is hidden even without a colon and
  // message.
  EXPECT_EQ(producerVisibleParseErrors({"Backup/x.als: bad", "x.als: bad", ".git", "plain text"}),
            (std::vector<std::string>{"x.als: bad", "plain text"}));
  ableton::SemanticChange backup = addedAbletonSetChange("Backup/y.als");
  ableton::SemanticChange kept = addedAbletonSetChange("y.als");
  auto details = producerVisibleSemanticChangeDetails({backup, kept});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].After, "y.als");
  EXPECT_EQ(details[0].Kind, "project-document");
  EXPECT_EQ(semanticChangeSummary({backup, kept}), std::vector<std::string>{"Added Ableton Set \"y.als\"."});
}

TEST(ChangeListsTest, RefreshKeepsStoredCollectionChanges) {
  ableton::SemanticChange bundled = withKind("media-collection");
  ableton::SemanticChange sample = withKind("sample-reference");
  sample.Before = "a";
  sample.Text = "stored";
  // Only the sentence differs from the stored change, so the two must be recognised as one change
  // by their other fields.
  ableton::SemanticChange recomputedSample = sample;
  recomputedSample.Text = "recomputed";
  ableton::SemanticChange tempo = withKind("project-setting", "tempo");
  // The stored collection change has no recomputed counterpart and survives. The sample appears
  // once, with the recomputed text, giving three entries from four.
  auto out = refreshCollectedCheckpointChanges({bundled, sample}, {tempo, recomputedSample});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind, "project-setting");
  EXPECT_EQ(out[1].Kind, "media-collection");
  EXPECT_EQ(out[2].Text, "recomputed");
}

TEST(ChangeListsTest, FirstCheckpointChangesAreAllAdded) {
  Commit c;
  c.Files = std::vector<FileEntry>{file("b.wav", "b"), file("a.als", "a")};
  // Neither a missing folder nor a set that cannot be loaded from it is an error here. The files
  // still come back, sorted by path, with no sentences.
  auto changes = changesForCommit("/nonexistent-project", c);
  ASSERT_TRUE(changes.ok());
  ASSERT_EQ(changes->FileChanges.size(), 2u);
  EXPECT_EQ(changes->FileChanges[0].Path, "a.als");
  EXPECT_EQ(changes->FileChanges[1].Path, "b.wav");
  EXPECT_TRUE(changes->SemanticChanges.empty());
}

}  // namespace
}  // namespace store
