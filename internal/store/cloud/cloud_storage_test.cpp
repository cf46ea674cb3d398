/*
 * Exercises the cloud storage receipt end to end on a real store folder: checkpoints are written
 * to disk, confirmed as held by a linked project, and the resulting receipt is read back through
 * the lookup, recovery, lineage and compaction calls. The fixture links the folder before a test
 * body runs, because a confirmation names a project that must match the link. Recovery is driven
 * with fake fetchers that write blobs into the object cache, so no network is involved. Other
 * tests watch file reads through a hook to bound the cost of the history walk, or run it on a
 * small stack to rule out recursion.
 */
#include "internal/store/cloud/cloud_storage.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "internal/base/sha256.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/init.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/record_cache.h"
#include "internal/store/records/refs.h"
#include "internal/testing/store_test_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// The normalized form of the origin, without blanks or a trailing slash. Tests pass variants of it
// and expect this spelling in the receipt.
constexpr const char* kOrigin = "https://pelmo.test";

// A folder with an opened store, linked to proj_1, plus helpers that add checkpoints and change
// the link. An Error converts to true when it holds a failure, so ASSERT_FALSE around a store call
// means it succeeded.
class CloudStorageTest : public testing_fixture::StoreFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Init(root_));
    link("proj_1");
  }

  // Replaces the folder's link. Every call gets its own link time, since a receipt belongs to one
  // connection and the time is part of it: the first call gives second 00, the next 01. The digit
  // is appended after a fixed "0", so the time stays well formed for up to ten links in a test.
  void link(const std::string& projectID) {
    CloudRemote remote;
    remote.ProjectID = projectID;
    remote.ProjectName = "Song";
    remote.LinkedAt = "2026-05-11T09:30:0" + std::to_string(links_++) + "Z";
    ASSERT_FALSE(SaveCloudRemote(root_, remote));
  }

  // A checkpoint with the given parents whose files' bytes are kept in the project library.
  std::string commit(const std::vector<std::string>& parents, const std::map<std::string, std::string>& files) {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    // The running number keeps checkpoints apart that otherwise have the same parents and files,
    // as the file-less links of the long histories could.
    c.Message = "n" + std::to_string(++commits_);
    c.ProjectRoot = "project";
    c.ParentIDs = parents;
    std::vector<FileEntry> entries;
    for (const auto& [rel, bytes] : files) {
      const std::string id = base::objectId(bytes);
      // The recorded size comes from the bytes themselves, so a checkpoint made here can't
      // disagree with another about a blob's size. ConfirmationRefusals has to build its record by
      // hand for that reason.
      entries.push_back({rel, id, static_cast<int64_t>(bytes.size()), detectKind(rel)});
      writeFile(objectPath(root_, id), bytes);
      bytes_[id] = bytes;
    }
    // A checkpoint without files leaves the optional list unset instead of storing an empty one.
    if (!entries.empty()) c.Files = entries;
    // The ID is computed from the record, so it is set after every other field. Changing a field
    // later would leave the record under an ID that no longer fits it.
    c.ID = commitID(c).value();
    // Without the store's flushes: a test history of ten thousand records must be quick to make.
    writeFile(commitPath(root_, c.ID), base::json::marshal(c, base::json::Style::Indented).value() + "\n");
    return c.ID;
  }

  std::string receiptText() { return readFile(storePath("cloud-storage.json")); }

  // Contents by blob ID, kept so that a fake fetcher can serve a blob after its library file was
  // removed.
  std::map<std::string, std::string> bytes_;
  int commits_ = 0;
  int links_ = 0;
};

TEST_F(CloudStorageTest, ConfirmationRecordsTheWholeAncestry) {
  const std::string first = commit({}, {{"Song.als", "set 1"}, {"kick.wav", "kick"}});
  const std::string second = commit({first}, {{"Song.als", "set 2"}, {"kick.wav", "kick"}});
  // Only the child is named, yet its parent must end up in the receipt too. The blanks and the
  // double slash around the origin must be gone from what is stored.
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", "  https://pelmo.test// ", {second}));

  const std::string text = receiptText();
  // The first newline is also the last character, so the receipt is a single line that ends in one
  // newline.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  struct stat st {};
  ASSERT_EQ(stat(storePath("cloud-storage.json").c_str(), &st), 0);
  // The receipt is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto receipt = currentCloudStorageReceipt(root_);
  ASSERT_TRUE(receipt.ok()) << receipt.error().message();
  EXPECT_EQ(receipt->Origin, kOrigin);
  EXPECT_EQ(receipt->Checkpoints->size(), 2u);
  // Four file entries but three blobs: "set 1", "set 2" and the "kick" that both checkpoints
  // share.
  ASSERT_EQ(receipt->Objects->size(), 3u);
  // A blob held by both records the checkpoint visited last: the older one, walked after its child.
  EXPECT_EQ(receipt->Objects->at(base::objectId("kick")).CheckpointID, first);
  EXPECT_EQ(CloudStorageOrigin(root_), kOrigin);

  auto backed = CloudBackedObject(root_, base::objectId("set 2"));
  ASSERT_TRUE(backed.found);
  EXPECT_EQ(backed.checkpointID, second);
  EXPECT_EQ(backed.object.Name, "Song.als");
  EXPECT_EQ(backed.object.LocalPath, objectPath(root_, base::objectId("set 2")));
  auto all = CloudBackedObjects(root_);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->objects.size(), 3u);

  // Confirming nothing more keeps the receipt as it is.
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {}));
  EXPECT_EQ(receiptText(), text);
}

TEST_F(CloudStorageTest, ConfirmationRefusals) {
  const std::string first = commit({}, {{"a.wav", "aa"}});
  // The parent ID is well formed but has no record, so the walk fails on looking up the file
  // rather than on the ID check.
  const std::string orphan = commit({base::objectId("never stored")}, {{"a.wav", "aa"}});
  // Claims 3 bytes for the blob that its parent records with 2. Confirming this checkpoint walks
  // both, and the two sizes collide.
  const std::string sameBlobOtherSize = [&] {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.ParentIDs = {first};
    c.Files = std::vector<FileEntry>{{"a.wav", base::objectId("aa"), 3, "audio/wav"}};
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(root_, c.ID), c));
    return c.ID;
  }();
  struct Case {
    const char* name;
    std::string project;
    std::string origin;
    std::vector<std::string> ids;
    std::string message;  // prefix
  };
  const std::vector<Case> cases = {
      {"blank origin", "proj_1", " / ", {first}, "cloud confirmation requires a project and origin"},
      {"no project", "", kOrigin, {first}, "cloud confirmation requires a project and origin"},
      {"other project", "proj_2", kOrigin, {first}, "cloud confirmation project no longer matches the linked project"},
      {"bad id", "proj_1", kOrigin, {"sha256:../x"}, "invalid confirmed checkpoint ID \"sha256:../x\""},
      {"missing parent", "proj_1", kOrigin, {orphan}, "lstat "},
      {"two sizes", "proj_1", kOrigin, {sameBlobOtherSize}, "confirmed checkpoints disagree about object size"},
  };
  for (const Case& c : cases) {
    base::Error err = ConfirmCloudCheckpoints(root_, c.project, c.origin, c.ids);
    ASSERT_TRUE(err) << c.name;
    // rfind with position 0 matches only at the start, so this is a prefix test. The lstat message
    // goes on with text that the table leaves open.
    EXPECT_EQ(err.message().rfind(c.message, 0), 0u) << c.name << ": " << err.message();
    // A refused confirmation leaves no receipt behind, not even a partial one, which also keeps
    // the cases independent of each other.
    EXPECT_FALSE(fs::exists(storePath("cloud-storage.json"))) << c.name;
  }

  // Below a downloaded history's first checkpoint the parents may be missing.
  writeFile(storePath("cloud-history.json"), "{\"version\":1,\"checkpointId\":\"" + orphan + "\"}\n");
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {orphan}));
  // The count is 1 because the absent parent is passed over, not recorded as held.
  EXPECT_EQ(currentCloudStorageReceipt(root_)->Checkpoints->size(), 1u);
}

TEST_F(CloudStorageTest, DamagedReceiptsAreUnusable) {
  const std::string first = commit({}, {{"a.wav", "aa"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  const std::string good = receiptText();
  const std::string blob = base::objectId("aa");
  // In order: a version other than 1, a receipt without its objects map, an object whose
  // checkpoint is listed as false, and a checkpoint key that is no valid ID.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"version\":2,\"origin\":\"o\",\"checkpoints\":{},\"objects\":{}}", "invalid cloud storage receipt"},
      {"{\"version\":1,\"origin\":\"o\",\"checkpoints\":{}}", "invalid cloud storage receipt"},
      {"{\"version\":1,\"origin\":\"o\",\"checkpoints\":{\"" + first + "\":false},\"objects\":{\"" + blob +
           "\":{\"checkpointId\":\"" + first + "\",\"size\":2}}}",
       "invalid cloud object receipt"},
      {"{\"version\":1,\"origin\":\"o\",\"checkpoints\":{\"x\":true},\"objects\":{}}", "invalid cloud checkpoint receipt"},
  };
  for (const auto& [text, message] : cases) {
    writeFile(storePath("cloud-storage.json"), text);
    auto read = readCloudStorageReceipt(root_);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().message(), message);
    // The lookup doesn't pass the damage on: to its caller the blob is simply not confirmed.
    EXPECT_FALSE(CloudBackedObject(root_, blob).found);
  }
  // Putting the original text back makes the blob found again, so the failures above came from the
  // file's content and left no lasting state.
  writeFile(storePath("cloud-storage.json"), good);
  EXPECT_TRUE(CloudBackedObject(root_, blob).found);
}

TEST_F(CloudStorageTest, LinkingElsewhereKeepsWhatOnlyThePreviousProjectHeld) {
  const std::string first = commit({}, {{"a.wav", "aa"}, {"b.wav", "bb"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  link("proj_2");
  // The receipt still lists the blob, but for the proj_1 connection, and so it doesn't answer for
  // proj_2.
  EXPECT_FALSE(CloudBackedObject(root_, base::objectId("aa")).found);
  EXPECT_EQ(CompactCloudObjects(root_).message(), "cloud storage receipt belongs to another connection");

  // One blob lost locally: preservation fetches it from the project the receipt names.
  fs::remove(objectPath(root_, base::objectId("bb")));
  std::vector<std::string> asked;
  // Writes to the object cache, not to the library. Recovery itself has to find the copy there and
  // bring it into the library, which the last check of this test relies on.
  CloudStorageFetcher fetcher = [&](const Context&, const std::string&, const std::string& project,
                                    const std::string& origin, const std::vector<CloudObject>& objects,
                                    const std::string& checkpoint) -> base::Error {
    EXPECT_EQ(project, "proj_1");
    EXPECT_EQ(origin, kOrigin);
    EXPECT_EQ(checkpoint, first);
    for (const CloudObject& o : objects) {
      asked.push_back(o.ID);
      writeFile(CloudObjectCachePath(o.ID).value(), bytes_.at(o.ID));
    }
    return {};
  };
  // With a blob missing and no fetcher, recovery fails with the bare error text. The trailing
  // slash on the origin must not count as another service, or the message of the next check would
  // appear here.
  EXPECT_EQ(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin + std::string("/"), nullptr).message(),
            "original snapshot files could not be recovered from the previous cloud project");
  EXPECT_EQ(RecoverCloudStorageFromPreviousRemote(Context(), root_, "https://other.test", fetcher).message(),
            "previous checkpoint storage belongs to a different cloud origin; reconnect its original Pelmo service "
            "before changing projects");
  CloudStorageFetcher failing = [](const Context&, const std::string&, const std::string&, const std::string&,
                                   const std::vector<CloudObject>&, const std::string&) {
    return base::Error::New("service said no");
  };
  // The fetcher's own error is appended after a colon, so the cause stays visible.
  EXPECT_EQ(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin, failing).message(),
            "original snapshot files could not be recovered from the previous cloud project: service said no");
  // The three failed attempts kept the receipt, so a later attempt with a working fetcher can
  // still succeed.
  ASSERT_FALSE(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin, fetcher));
  // Only "bb" is requested: "aa" still has its library file and needs no download.
  EXPECT_EQ(asked, std::vector<std::string>{base::objectId("bb")});
  EXPECT_EQ(readFile(objectPath(root_, base::objectId("bb"))), "bb");
}

// The link in use still names the project that holds every object of its receipt: a sync checks
// none of them first and fetches none, however many there are.
TEST_F(CloudStorageTest, AReceiptOfTheLinkInUseNeedsNoPreservation) {
  const std::string first = commit({}, {{"a.wav", "aa"}, {"b.wav", "bb"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  fs::remove(objectPath(root_, base::objectId("bb")));
  int asked = 0;
  CloudStorageFetcher fetcher = [&](const Context&, const std::string&, const std::string&, const std::string&,
                                    const std::vector<CloudObject>&, const std::string&) -> base::Error {
    ++asked;
    return {};
  };
  // The local copy of "bb" is missing, yet this succeeds without a call to the fetcher.
  EXPECT_FALSE(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin, fetcher));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(CloudBackedObject(root_, base::objectId("bb")).found) << "still recoverable from the linked project";

  // Linked elsewhere, the same receipt is an earlier link's: its lost blob comes back first.
  link("proj_2");
  // The fetcher reports success but delivers no file. Recovery looks for the copy afterwards and
  // doesn't take the fetcher's word for it.
  EXPECT_TRUE(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin, fetcher)) << "the fetcher wrote nothing";
  EXPECT_EQ(asked, 1);
}

TEST_F(CloudStorageTest, AReceiptFollowsTheLineageTheFolderAdopts) {
  const std::string first = commit({}, {{"a.wav", "aa"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  link("proj_2");
  // The blanks around the lineage ID are trimmed before it is stored, in both the configuration
  // and the receipt.
  ASSERT_FALSE(AdoptProjectLineage(root_, " plm_lineage_other "));
  EXPECT_EQ(loadConfig(root_)->LineageID, "plm_lineage_other");
  EXPECT_EQ(readCloudStorageReceipt(root_)->LineageID, "plm_lineage_other");
  // Only the lineage changes. The receipt must keep naming proj_1, because that is the project to
  // fetch its blobs from.
  EXPECT_EQ(readCloudStorageReceipt(root_)->ProjectID, "proj_1");

  // What only the previous project holds can still be fetched back from it.
  fs::remove(objectPath(root_, base::objectId("aa")));
  int fetched = 0;
  CloudStorageFetcher fetcher = [&](const Context&, const std::string&, const std::string& project, const std::string&,
                                    const std::vector<CloudObject>& objects, const std::string&) -> base::Error {
    EXPECT_EQ(project, "proj_1");
    for (const CloudObject& o : objects) writeFile(CloudObjectCachePath(o.ID).value(), bytes_.at(o.ID));
    fetched += static_cast<int>(objects.size());
    return {};
  };
  ASSERT_FALSE(RecoverCloudStorageFromPreviousRemote(Context(), root_, kOrigin, fetcher));
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(readFile(objectPath(root_, base::objectId("aa"))), "aa");
}

TEST_F(CloudStorageTest, CompactionGathersObjectsAndYieldsToALease) {
  const std::string first = commit({}, {{"a.wav", "aa"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  const std::string id = base::objectId("aa");
  // Leaves the blob only at its legacy path, so compaction has something to gather.
  fs::remove(objectPath(root_, id));
  writeFile(legacyObjectPath(root_, id), "aa");
  {
    // The lease lasts until the end of this block. The second compaction must stay outside it, or
    // it would again do nothing.
    auto lease = AcquireCloudObjectLease(false);
    ASSERT_TRUE(lease.ok());
    EXPECT_FALSE(CompactCloudObjects(root_));  // in use: nothing done, success
    EXPECT_FALSE(fs::exists(objectPath(root_, id)));
  }
  ASSERT_FALSE(CompactCloudObjects(root_));
  EXPECT_EQ(readFile(objectPath(root_, id)), "aa");
  // The blob was moved rather than copied: the legacy file is gone once the library holds it.
  EXPECT_FALSE(fs::exists(legacyObjectPath(root_, id)));
}

TEST_F(CloudStorageTest, TheWalkReadsEachRecordOnceAndTheLinkOnce) {
  std::string head = commit({}, {{"a.wav", "aa"}});
  // Twenty file-less children on top of the first checkpoint make a chain of 21 records.
  for (int i = 0; i < 20; ++i) head = commit({head}, {});
  int links = 0;
  std::map<std::string, int> records;
  {
    // The hook is active only inside this block, so reads made while building the history aren't
    // counted.
    platform::ScopedReadHook hook([&](const std::string& path) {
      if (path.ends_with("/repository.json")) ++links;
      // Nine is the length of "/commits/", so the key is the part of the path after that folder.
      if (const size_t at = path.find("/commits/"); at != std::string::npos) ++records[path.substr(at + 9)];
    });
    ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {head}));
  }
  EXPECT_EQ(records.size(), 21u);
  for (const auto& [name, reads] : records) EXPECT_EQ(reads, 1) << name;
  // The connection is checked before the walk; nothing is looked up again per link.
  EXPECT_LE(links, 3);
}

// A confirmation after an earlier one of the same link reads only the records that one did not
// reach: a blob it recorded keeps the checkpoint it was met in, a new blob gets the new one.
TEST_F(CloudStorageTest, ALaterConfirmationReadsOnlyTheNewRecords) {
  const std::string first = commit({}, {{"kick.wav", "kick"}});
  std::string head = first;
  for (int i = 0; i < 5; ++i) head = commit({head}, {});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {head}));
  const std::string next = commit({head}, {{"kick.wav", "kick"}, {"snare.wav", "snare"}});
  std::map<std::string, int> records;
  // Counted as a helper just started reads: records kept decoded by earlier steps read nothing.
  processCheckpointRecordCache().clear();
  {
    platform::ScopedReadHook hook([&](const std::string& path) {
      if (const size_t at = path.find("/commits/"); at != std::string::npos) ++records[path.substr(at + 9)];
    });
    ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {next}));
  }
  // The first confirmation covered six records, so the walk stops at the already confirmed parent
  // and reads just the new one.
  EXPECT_EQ(records.size(), 1u);
  auto receipt = currentCloudStorageReceipt(root_);
  ASSERT_TRUE(receipt.ok()) << receipt.error().message();
  // The seven are the first checkpoint, its five file-less descendants and the new one: the
  // earlier entries are carried over, not replaced.
  EXPECT_EQ(receipt->Checkpoints->size(), 7u);
  // The new checkpoint holds "kick" as well, but the entry made by the earlier confirmation stays.
  EXPECT_EQ(receipt->Objects->at(base::objectId("kick")).CheckpointID, first);
  EXPECT_EQ(receipt->Objects->at(base::objectId("snare")).CheckpointID, next);
  // Another link's receipt is no base: its confirmation walks the whole history again.
  link("proj_2");
  // Both the counts and the decoded records are cleared, since a record still held in memory would
  // be missing from the count.
  records.clear();
  processCheckpointRecordCache().clear();
  {
    platform::ScopedReadHook hook([&](const std::string& path) {
      if (const size_t at = path.find("/commits/"); at != std::string::npos) ++records[path.substr(at + 9)];
    });
    ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_2", kOrigin, {next}));
  }
  EXPECT_EQ(records.size(), 7u);
}

// Only a blob the receipt confirms, whose library file is in place at its size, counts as stored:
// one gone or cut short, or never confirmed, is fetched again.
TEST_F(CloudStorageTest, ConfirmedLibraryBlobsAreThoseInPlaceAtTheirSize) {
  const std::string first = commit({}, {{"a.wav", "aa"}, {"b.wav", "bbb"}, {"c.wav", "cccc"}});
  ASSERT_FALSE(ConfirmCloudCheckpoints(root_, "proj_1", kOrigin, {first}));
  const std::string a = base::objectId("aa"), b = base::objectId("bbb"), c = base::objectId("cccc");
  const std::string d = base::objectId("dd");
  fs::remove(objectPath(root_, b));
  fs::remove(objectPath(root_, c));
  // Two bytes where the receipt records four: the file exists but is cut short.
  writeFile(objectPath(root_, c), "cc");
  // This one is in place at the right size, but no confirmed checkpoint contains it.
  writeFile(objectPath(root_, d), "dd");
  const std::set<std::string> held = CloudConfirmedLibraryBlobs(
      root_, {{a, "blob", 2, "", ""}, {b, "blob", 3, "", ""}, {c, "blob", 4, "", ""}, {d, "blob", 2, "", ""}});
  EXPECT_EQ(held, std::set<std::string>{a});
  // The size asked for must agree too: the receipt and the file both say 2, the request says 3.
  EXPECT_TRUE(CloudConfirmedLibraryBlobs(root_, {{a, "blob", 3, "", ""}}).empty());
}

// The walk runs on a thread with a 256 KiB stack: a walk that recursed per link, holding at least
// a record per level, would overflow it several times over within these 2,000 links.
TEST_F(CloudStorageTest, ALongHistoryIsWalkedWithoutRecursion) {
  constexpr int kLinks = 2000;
  std::string head = commit({}, {{"a.wav", "aa"}});
  for (int i = 0; i < kLinks; ++i) head = commit({head}, {});
  // Carries the arguments into the thread and the result out of it, through the single pointer
  // that a thread function receives.
  struct Walk {
    std::string root;
    std::string head;
    base::Error err;
  } walk{root_, head, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 262,144 bytes over 2,000 links leaves about 131 bytes per link, too little for a stack frame
  // that holds a record.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer that
  // pthread_create takes.
  auto run = [](void* arg) -> void* {
    auto* w = static_cast<Walk*>(arg);
    w->err = ConfirmCloudCheckpoints(w->root, "proj_1", kOrigin, {w->head});
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &walk), 0);
  pthread_attr_destroy(&attr);
  // The join has to come before the error is read: the thread writes it, and the struct lives on
  // this function's stack.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  ASSERT_FALSE(walk.err) << walk.err.message();
  EXPECT_EQ(currentCloudStorageReceipt(root_)->Checkpoints->size(), kLinks + 1u);
}

}  // namespace
}  // namespace store
