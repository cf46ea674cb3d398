// The cloud snapshot on small generated stores: what is reachable and unconfirmed, each object
// once, object lists per checkpoint, first sentences, and the first-parent segment.
#include "internal/store/cloud/cloud_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "internal/store/checkpoint.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/records/refs.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

// Fixture in which each test gets a temporary directory with its own home, object cache, object
// library and project folder, so that no test sees objects another one stored.
class CloudSnapshotTest : public ::testing::Test {
 protected:
  // The variables are set before Init runs, so the store is opened with the temporary folders
  // already in place. Init returns an error value, which is false on success.
  CloudSnapshotTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    std::filesystem::create_directories(project_);
    EXPECT_FALSE(Init(project_));
  }
  ~CloudSnapshotTest() override {
    unsetenv("PELMO_OBJECT_CACHE_DIR");
    unsetenv("PELMO_OBJECT_LIBRARY_DIR");
  }
  // Writes one file, then checkpoints the whole project folder, so files a test wrote directly
  // beforehand land in the same checkpoint. A failed save is reported and gives an empty ID, and
  // the test carries on.
  std::string save(const std::string& file, const std::string& bytes) {
    testing_support::writeFile(project_ + "/" + file, bytes);
    base::Result<Commit> c = SaveCheckpointWithAuthor(project_, "note " + file, "", "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->ID : "";
  }
  testing_support::TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::string project_ = (dir_ / "Song").string();
};

TEST_F(CloudSnapshotTest, UnconfirmedHistoryWithEachObjectOnce) {
  const std::string first = save("a.wav", "aaaa");
  testing_support::writeFile(project_ + "/b.wav", "bbbb");
  testing_support::writeFile(project_ + "/c.wav", "cccc");
  const std::string second = save("a.wav", "aaaa2");

  base::Result<CloudSnapshot> all = BuildCloudSnapshotSince({}, project_, {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(all->LineageID.rfind("plm_lineage_", 0), 0u);
  ASSERT_EQ(all->Checkpoints.size(), 2u);
  std::set<std::string> ids;
  for (const CloudObject& o : all->Objects) EXPECT_TRUE(ids.insert(o.ID).second) << "object twice: " << o.ID;
  EXPECT_TRUE(std::is_sorted(all->Objects.begin(), all->Objects.end(), [](const CloudObject& a, const CloudObject& b) {
    return a.Kind < b.Kind || (a.Kind == b.Kind && a.ID < b.ID);
  }));
  // Both are picked by ID, so the checks do not depend on how the two creation times sort.
  const CloudCheckpoint& head = all->Checkpoints[0].ID == second ? all->Checkpoints[0] : all->Checkpoints[1];
  const CloudCheckpoint& root = all->Checkpoints[0].ID == first ? all->Checkpoints[0] : all->Checkpoints[1];
  EXPECT_EQ(root.Summary, std::vector<std::string>{"Added 1 project file."});
  EXPECT_FALSE(root.ParentIDs.has_value());
  EXPECT_EQ(head.Files, 3);
  EXPECT_TRUE(std::is_sorted(head.ObjectIDs.begin(), head.ObjectIDs.end()));
  EXPECT_NE(std::find(head.ObjectIDs.begin(), head.ObjectIDs.end(), second), head.ObjectIDs.end());
  // The blob of the first a.wav (aaaa) is not among them: the list holds what this checkpoint
  // consists of, not what its parent had.
  EXPECT_EQ(head.ObjectIDs.size(), 4u) << "itself and three files";

  base::Result<CloudSnapshot> since = BuildCloudSnapshotSince({}, project_, {first});
  ASSERT_TRUE(since.ok());
  ASSERT_EQ(since->Checkpoints.size(), 1u);
  EXPECT_EQ(since->Checkpoints[0].ID, second);

  // Only the newer checkpoint is named as confirmed, yet the older one is not listed either:
  // confirming a checkpoint covers its ancestors.
  base::Result<CloudSnapshot> none = BuildCloudSnapshotSince({}, project_, {second});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->Checkpoints.empty());
  EXPECT_TRUE(none->Objects.empty());
  EXPECT_EQ(none->Refs.size(), 1u) << "the refs travel even when nothing is new";

  store::Context cancelled = store::Context::WithCancel();
  cancelled.cancel();
  EXPECT_FALSE(BuildCloudSnapshotSince(cancelled, project_, {}).ok());
}

TEST_F(CloudSnapshotTest, LongHistoryIsWalkedWithoutRecursion) {
  // Records chained by hand: real saves would take too long.
  std::string parent;
  Commit last;
  for (int i = 0; i < 2000; ++i) {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = std::to_string(i);
    c.ProjectRoot = "Song";
    if (!parent.empty()) c.ParentIDs = {parent};
    // Set last, because the ID is computed from the other fields. The parent is one of them, so
    // the records can only be made oldest first.
    c.ID = commitID(c).value();
    std::string text = base::json::marshal(c, base::json::Style::Indented).value() + "\n";
    testing_support::writeFile(commitPath(project_, c.ID), text);
    parent = c.ID;
    last = c;
  }
  // The ref names just the newest record; the other 1999 are reachable through parents alone.
  ASSERT_FALSE(writeRef(project_, "main", parent));
  // Records written by hand are migrated when the store is next opened; the walk after it reads
  // each record once.
  ASSERT_FALSE(Init(project_));
  std::map<std::string, int> reads;
  // A placeholder error, so that the result can be declared outside the block that limits the read
  // hook to this one walk.
  base::Result<CloudSnapshot> snapshot = base::Error::New("not walked");
  processCheckpointRecordCache().clear();  // read as a helper just started reads them
  {
    platform::ScopedReadHook hook([&](const std::string& path) {
      // Counts reads per record file; 9 is the length of "/commits/", so the key is what follows
      // it.
      if (const size_t at = path.find("/commits/"); at != std::string::npos) ++reads[path.substr(at + 9)];
    });
    snapshot = BuildCloudSnapshotSince({}, project_, {});
  }
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(snapshot->Checkpoints.size(), 2000u);
  EXPECT_EQ(reads.size(), 2000u);
  // Together with the 2000 distinct names above, no count other than 1 means one read for each
  // record.
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const auto& r) { return r.second != 1; }), 0);
  // The same walk again in this process reads none of them: they were verified once.
  reads.clear();
  {
    platform::ScopedReadHook hook([&](const std::string& path) {
      if (path.find("/commits/") != std::string::npos) ++reads[path];
    });
    ASSERT_TRUE(BuildCloudSnapshotSince({}, project_, {}).ok());
  }
  EXPECT_TRUE(reads.empty()) << reads.size() << " records read again";
  // From the newest record's parent to the newest itself leaves one checkpoint, as the base is
  // excluded.
  base::Result<std::vector<Commit>> segment = firstParentSegment(project_, last.ParentIDs[0], parent);
  ASSERT_TRUE(segment.ok());
  ASSERT_EQ(segment->size(), 1u);
  EXPECT_EQ(segment->front().ID, parent);
}

TEST_F(CloudSnapshotTest, FirstParentSegment) {
  const std::string a = save("a.wav", "1");
  const std::string b = save("a.wav", "2");
  const std::string c = save("a.wav", "3");
  base::Result<std::vector<Commit>> seg = firstParentSegment(project_, a, c);
  ASSERT_TRUE(seg.ok());
  ASSERT_EQ(seg->size(), 2u);
  EXPECT_EQ((*seg)[0].ID, b);
  EXPECT_EQ((*seg)[1].ID, c);
  // With base and head equal nothing lies between them, which is an empty segment and not an
  // error.
  EXPECT_TRUE(firstParentSegment(project_, c, c)->empty());
  // An empty base stands for no base: the walk goes down to the root and includes it, hence 3 and
  // not 2.
  base::Result<std::vector<Commit>> whole = firstParentSegment(project_, "", c);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 3u);
  // A well-formed ID that is not an ancestor of the head must fail instead of returning the whole
  // history.
  base::Result<std::vector<Commit>> unrelated = firstParentSegment(project_, "sha256:" + std::string(64, 'f'), c);
  ASSERT_FALSE(unrelated.ok());
  EXPECT_EQ(unrelated.error().message(), "local snapshots are not based on the latest synced checkpoint");
}

TEST(CloudSnapshotNames, AudioFileNames) {
  for (const char* name : {"Kick.WAV", "a.aiff", "b.flac", "c.mp3", "d.ogg", "e.aif"}) EXPECT_TRUE(looksLikeAudioFileName(name));
  // No extension at all, one that merely starts with wav, and the bare word without a dot.
  for (const char* name : {"Reverb", "Glue.wavx", "wav"}) EXPECT_FALSE(looksLikeAudioFileName(name));
}

}  // namespace
}  // namespace store
