// The engines against a real S3-compatible server on loopback, with a fault proxy in front.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <random>

#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/cloud/cloud_upload.h"
#include "cmd/tamsel/cloud/cloud_upload_finalizer.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "internal/base/clock.h"
#include "internal/base/sha256.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/objects/objects.h"
#include "internal/store/init.h"
#include "internal/testing/fake_object_storage.h"
#include "internal/testing/fault_proxy.h"
#include "internal/testing/missing_tool.h"
#include "internal/testing/random_bytes.h"
#include "internal/testing/s3_server.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeObjectStorage;
using testing_support::FaultProxy;
using testing_support::ProxyFault;
using testing_support::readFile;
using testing_support::writeFile;

constexpr int64_t MiB = 1 << 20;

using testing_support::randomBytes;

std::string keyOf(const std::string& id) { return "objects/" + id.substr(7); }

class CloudTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::s3ServerProgram().empty()) {
      TAMSEL_SKIP_WITHOUT_TOOL("s3rver is not installed (npm ci --prefix tools/fake_cloud)");
    }
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    setCloudRetryUnitForTests(5ms);
    ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo"));
    proxy_ = std::make_unique<FaultProxy>("127.0.0.1", server_.port());
    storage_ = std::make_unique<FakeObjectStorage>(proxy_->origin(), "127.0.0.1:" + std::to_string(server_.port()));
    source_ = (dir_ / "source").string();
    fs::create_directories(source_);
    ASSERT_FALSE(store::Init(source_));
  }
  void TearDown() override { setCloudRetryUnitForTests(250ms); }

  // A blob of the source project, kept in its snapshot library.
  store::CloudObject blob(const std::string& bytes) {
    const std::string id = base::objectId(bytes);
    const std::string path = store::objectPath(source_, id);
    writeFile(path, bytes);
    return store::CloudObject{id, "blob", static_cast<int64_t>(bytes.size()), path, ""};
  }

  pluginCloudUpload singlePut(const store::CloudObject& object) {
    return pluginCloudUpload{object.ID, object.Kind, object.Size, keyOf(object.ID), "", storage_->putURL(keyOf(object.ID)),
                             "", false, "", std::nullopt};
  }
  pluginCloudUpload download(const store::CloudObject& object) {
    return pluginCloudUpload{object.ID, object.Kind, object.Size, keyOf(object.ID), "", "",
                             storage_->getURL(keyOf(object.ID)), false, "", std::nullopt};
  }
  size_t requestsMatching(const std::string& text) {
    size_t n = 0;
    for (const std::string& r : proxy_->requests()) n += r.find(text) != std::string::npos;
    return n;
  }

  testing_support::TempDir dir_;
  testing_support::S3Server server_;
  std::unique_ptr<FaultProxy> proxy_;
  std::unique_ptr<FakeObjectStorage> storage_;
  std::string source_;
};

TEST_F(CloudTransferTest, ObjectsGoUpAndComeBackIntoAFreshStoreByteForByte) {
  std::map<std::string, store::CloudObject> objects;
  std::vector<pluginCloudUpload> uploads;
  for (unsigned i = 0; i < 5; ++i) {
    store::CloudObject o = blob(randomBytes(1000 + i * 333, i));
    objects[o.ID] = o;
    uploads.push_back(singlePut(o));
  }
  store::CloudObject empty = blob("");
  objects[empty.ID] = empty;
  uploads.push_back(singlePut(empty));
  std::vector<pluginCloudObject> finalized;
  std::mutex mu;
  CloudUploadOptions options;
  options.finalize = [&](const store::Context&, const std::vector<pluginCloudObject>& batch) {
    std::lock_guard<std::mutex> lock(mu);
    finalized.insert(finalized.end(), batch.begin(), batch.end());
    return base::Error();
  };
  auto reports = uploadCloudObjectsWithFinalization(store::Context(), objects, uploads, options);
  ASSERT_TRUE(reports.ok()) << reports.error().message();
  ASSERT_EQ(reports->size(), uploads.size());
  EXPECT_EQ((*reports)[0].ID, uploads[0].ID);
  EXPECT_EQ(finalized.size(), uploads.size());

  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  ASSERT_FALSE(store::Init(fresh));
  std::vector<pluginCloudUpload> downloads;
  for (const auto& [id, o] : objects) downloads.push_back(download(o));
  CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, downloads, {});
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(got.downloaded, 6);
  for (const auto& [id, o] : objects) {
    EXPECT_EQ(readFile(store::objectPath(fresh, id)), readFile(o.LocalPath));
    // Hashed as it arrived: a restore that looks the object up reads nothing more.
    EXPECT_EQ(store::processFileCache().hint(store::objectPath(fresh, id)), id);
  }

  // A second pass trusts the receipts: nothing is fetched again.
  const size_t before = proxy_->requests().size();
  CloudDownloadResult again = downloadCloudObjectsToDestination(store::Context(), fresh, downloads, {});
  ASSERT_FALSE(again.error) << again.error.message();
  EXPECT_EQ(again.downloaded, 0);
  EXPECT_EQ(proxy_->requests().size(), before);
}

// What a download killed mid-way left in an object's folder goes with the next download there;
// a temporary file still being written stays.
TEST_F(CloudTransferTest, ADownloadSweepsStaleTemporaryFilesOfItsFolder) {
  const store::CloudObject object = blob(randomBytes(5000, 21));
  ASSERT_FALSE(
      uploadCloudObjectsWithFinalization(store::Context(), {{object.ID, object}}, {singlePut(object)}, {}).error());
  const std::string fresh = (dir_ / "fresh").string();
  const fs::path folder = fs::path(store::objectPath(fresh, object.ID)).parent_path();
  writeFile((folder / ".download-killed").string(), "half");
  writeFile((folder / ".download-live").string(), "going");
  fs::last_write_time(folder / ".download-killed", fs::file_time_type::clock::now() - std::chrono::hours(2));
  CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, {download(object)}, {});
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_FALSE(fs::exists(folder / ".download-killed"));
  EXPECT_TRUE(fs::exists(folder / ".download-live"));
}

// Bytes of the planned size that are not the object are refused and leave no file.
TEST_F(CloudTransferTest, ADownloadWhoseBytesAreNotTheObjectIsRefused) {
  const store::CloudObject stored = blob(randomBytes(70000, 7));
  const std::string other = randomBytes(70000, 8);
  const store::CloudObject wanted{base::objectId(other), "blob", 70000, "", ""};
  pluginCloudUpload misplaced = singlePut(stored);
  misplaced.UploadURL = storage_->putURL(keyOf(wanted.ID));
  ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), {{stored.ID, stored}}, {misplaced}, {}).error());

  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, {download(wanted)}, {});
  ASSERT_TRUE(got.error);
  EXPECT_NE(got.error.message().find("could not verify that cloud snapshot"), std::string::npos) << got.error.message();
  EXPECT_FALSE(fs::exists(store::objectPath(fresh, wanted.ID)));
  EXPECT_EQ(store::processFileCache().hint(store::objectPath(fresh, wanted.ID)), "");
}

// A checkpoint record is hashed against its id once, by the check of its content: bytes that are
// no record, or another record, are refused as any object whose bytes are not its own.
TEST_F(CloudTransferTest, ADownloadedRecordThatIsNotTheCheckpointIsRefused) {
  const std::string record = R"({"id":"sha256:)" + std::string(64, 'b') + R"(","ideaId":"main","parentIds":[]})";
  for (const std::string& bytes : {record, std::string("{\"id\": not a record")}) {
    SCOPED_TRACE(bytes);
    const store::CloudObject stored = blob(bytes);
    const store::CloudObject wanted{"sha256:" + std::string(64, 'c'), "checkpoint", stored.Size, "", ""};
    pluginCloudUpload misplaced = singlePut(stored);
    misplaced.UploadURL = storage_->putURL(keyOf(wanted.ID));
    ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), {{stored.ID, stored}}, {misplaced}, {}).error());

    const std::string fresh = (dir_ / "fresh-record").string();
    fs::create_directories(fresh);
    CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, {download(wanted)}, {});
    ASSERT_TRUE(got.error);
    EXPECT_NE(got.error.message().find("could not verify that cloud snapshot"), std::string::npos)
        << got.error.message();
    base::Result<std::string> target = store::CloudObjectDownloadPath(fresh, wanted);
    ASSERT_TRUE(target.ok());
    EXPECT_FALSE(fs::exists(*target));
  }
}

// Fetching waits for the network and placing for the disk: with one worker, the second object
// arrives while the first is still being flushed. Each counts as done only once flushed and in
// place; a failed flush leaves neither file nor temporary file, and the pool ends settled.
TEST_F(CloudTransferTest, AWorkerFetchesTheNextObjectWhileTheLastIsFlushed) {
  const store::CloudObject one = blob(randomBytes(9000, 31));
  const store::CloudObject two = blob(randomBytes(9000, 32));
  ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), {{one.ID, one}, {two.ID, two}},
                                                  {singlePut(one), singlePut(two)}, {})
                   .error());
  setenv("PELMO_CLOUD_DOWNLOAD_CONCURRENCY", "1", 1);
  struct Unset {
    ~Unset() { unsetenv("PELMO_CLOUD_DOWNLOAD_CONCURRENCY"); }
  } unset;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> begun;
  std::vector<std::string> completed;
  std::vector<std::string> failed;
  int settled = 0;
  CloudDownloadOptions options;
  options.onBytes = [&](const pluginCloudUpload& u, int64_t) {
    std::lock_guard<std::mutex> lock(mu);
    if (std::find(begun.begin(), begun.end(), u.ID) == begun.end()) begun.push_back(u.ID);
    changed.notify_all();
  };
  options.onComplete = [&](const pluginCloudUpload& u, bool) {
    std::lock_guard<std::mutex> lock(mu);
    completed.push_back(u.ID);
  };
  options.onFailed = [&](const pluginCloudUpload& u) {
    std::lock_guard<std::mutex> lock(mu);
    failed.push_back(u.ID);
  };
  options.onSettle = [&] { ++settled; };

  const std::string fresh = (dir_ / "fresh").string();
  bool secondDuringFirstFlush = false;
  bool firstFlush = true;
  {
    store::platform::ScopedFaultHook hook([&](store::platform::FaultPoint point) {
      if (point != store::platform::FaultPoint::kDownloadSync) return 0;
      std::unique_lock<std::mutex> lock(mu);
      if (firstFlush) {
        firstFlush = false;
        EXPECT_TRUE(completed.empty()) << "nothing counts before its flush";
        secondDuringFirstFlush = changed.wait_for(lock, 20s, [&] { return begun.size() == 2; });
      }
      return 0;
    });
    CloudDownloadResult got =
        downloadCloudObjectsToDestination(store::Context(), fresh, {download(one), download(two)}, options);
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.downloaded, 2);
  }
  EXPECT_TRUE(secondDuringFirstFlush);
  EXPECT_EQ(completed.size(), 2u);
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(readFile(store::objectPath(fresh, one.ID)), readFile(one.LocalPath));

  const std::string other = (dir_ / "other").string();
  {
    store::platform::ScopedFaultHook hook([](store::platform::FaultPoint point) {
      return point == store::platform::FaultPoint::kDownloadSync ? EIO : 0;
    });
    CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), other, {download(one)}, options);
    ASSERT_TRUE(got.error);
    EXPECT_NE(got.error.message().find("sync"), std::string::npos) << got.error.message();
    EXPECT_EQ(got.downloaded, 0);
  }
  EXPECT_EQ(completed.size(), 2u) << "an object whose flush failed is not counted";
  EXPECT_EQ(failed, std::vector<std::string>{one.ID});
  EXPECT_EQ(settled, 2);
  const fs::path folder = fs::path(store::objectPath(other, one.ID)).parent_path();
  EXPECT_TRUE(fs::is_empty(folder)) << "neither the object nor its temporary file is left";
  EXPECT_EQ(downloadCloudObjectsToDestination(store::Context(), other, {}, options).downloaded, 0);
  EXPECT_EQ(settled, 2) << "an empty plan settles nothing";
}

// Objects of one batch that go into new library folders: the folders are made before the
// fetches start and each folder that gained one is flushed once, not once per object; placing
// an object flushes its own folder only.
TEST_F(CloudTransferTest, ABatchFlushesEachNewLibraryFolderOnce) {
  // Four objects whose folders share their outer folder ("objects/sha256/ab/..").
  std::vector<store::CloudObject> objects;
  std::string outer;
  for (int seed = 100; objects.size() < 4; ++seed) {
    const std::string bytes = randomBytes(2000, seed);
    const std::string prefix(store::objectDigest(base::objectId(bytes)).substr(0, 2));
    if (outer.empty()) outer = prefix;
    if (prefix == outer) objects.push_back(blob(bytes));
  }
  std::map<std::string, store::CloudObject> byID;
  std::vector<pluginCloudUpload> puts;
  std::vector<pluginCloudUpload> downloads;
  for (const store::CloudObject& object : objects) {
    byID[object.ID] = object;
    puts.push_back(singlePut(object));
    downloads.push_back(download(object));
  }
  ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), byID, puts, {}).error());

  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  std::atomic<int> folderFlushes{0};
  std::atomic<int> placedFolderFlushes{0};
  {
    store::platform::ScopedFaultHook hook([&](store::platform::FaultPoint point) {
      if (point == store::platform::FaultPoint::kStorageFolderSync) ++folderFlushes;
      if (point == store::platform::FaultPoint::kDownloadFolderSync) ++placedFolderFlushes;
      return 0;
    });
    CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, downloads, {});
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.downloaded, 4);
  }
  // The library, "objects" and "sha256" are made one by one, each flushed into its parent (3);
  // then "sha256", which gained the outer folder, and the outer folder, which gained four.
  EXPECT_EQ(folderFlushes.load(), 5);
  // Once in place, each object's folder is flushed; its parent already holds the folder.
  EXPECT_EQ(placedFolderFlushes.load(), 4);
  for (const store::CloudObject& object : objects) {
    EXPECT_EQ(readFile(store::objectPath(fresh, object.ID)), readFile(object.LocalPath));
  }
}

TEST_F(CloudTransferTest, AMultipartUploadResumesWithOnlyTheMissingPartsAfterTheServerStopped) {
  setenv("PELMO_CLOUD_MULTIPART_CONCURRENCY", "1", 1);
  const store::CloudObject big = blob(randomBytes(26 * MiB, 7));
  const std::string key = keyOf(big.ID);
  const std::optional<std::string> uploadID = storage_->createMultipartUpload(key);
  ASSERT_TRUE(uploadID);
  pluginCloudUpload plan{big.ID, "blob", big.Size, key, "", "", "", false, "multipart", pluginCloudMultipartUpload{}};
  plan.Multipart->UploadID = *uploadID;
  plan.Multipart->PartSize = 8 * MiB;
  for (int64_t n = 1; n <= 4; ++n) plan.Multipart->Parts.push_back({n, 0, storage_->partURL(key, *uploadID, n), ""});

  // The journal's record of finished parts, as the progress keeper keeps it.
  std::mutex mu;
  std::vector<pluginCloudMultipartPart> recorded;
  CloudUploadOptions options;
  options.completedParts = [&](const pluginCloudUpload&) {
    std::lock_guard<std::mutex> lock(mu);
    return recorded;
  };
  options.recordPart = [&](const pluginCloudUpload&, const pluginCloudMultipartPart& part) {
    std::lock_guard<std::mutex> lock(mu);
    recorded.push_back(part);
    if (recorded.size() == 2) server_.stop();  // the storage goes away mid-way
  };
  const std::map<std::string, store::CloudObject> objects{{big.ID, big}};
  auto first = uploadCloudObjectsWithFinalization(store::Context(), objects, {plan}, options);
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().is(kCloudTransferRetryable)) << first.error().message();
  EXPECT_EQ(first.error().message().find("X-Amz"), std::string::npos) << first.error().message();
  ASSERT_EQ(recorded.size(), 2u);

  ASSERT_FALSE(server_.start((dir_ / "s3").string(), "pelmo", server_.port()));
  const size_t part1Before = requestsMatching("partNumber=1&");
  auto second = uploadCloudObjectsWithFinalization(store::Context(), objects, {plan}, options);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(requestsMatching("partNumber=1&"), part1Before);  // not sent again
  ASSERT_EQ((*second)[0].Parts.size(), 4u);
  EXPECT_EQ((*second)[0].UploadType, "multipart");
  std::vector<std::pair<int64_t, std::string>> parts;
  for (const pluginCloudMultipartPart& p : (*second)[0].Parts) {
    EXPECT_EQ(p.ETag.front(), '"');
    EXPECT_TRUE(p.UploadURL.empty());
    parts.emplace_back(p.PartNumber, p.ETag);
  }
  EXPECT_EQ((*second)[0].Parts[3].Size, 2 * MiB);
  ASSERT_TRUE(storage_->completeMultipartUpload(key, *uploadID, parts));

  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  CloudDownloadResult got = downloadCloudObjectsToDestination(store::Context(), fresh, {download(big)}, {});
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(base::objectId(readFile(store::objectPath(fresh, big.ID))), big.ID);
  unsetenv("PELMO_CLOUD_MULTIPART_CONCURRENCY");
}

// A blob the store keeps only in the disposable cache goes up from there: the upload asks the
// store for a verified copy instead of failing on the missing library file.
TEST_F(CloudTransferTest, ABlobKeptOnlyInTheCacheIsFoundBeforeItGoesUp) {
  store::CloudObject cached = blob(randomBytes(40000, 11));
  const std::string inCache = store::CloudObjectCachePath(cached.ID).value();
  fs::create_directories(fs::path(inCache).parent_path());
  fs::rename(cached.LocalPath, inCache);
  CloudUploadOptions options;
  auto without = uploadCloudObjectsWithFinalization(store::Context(), {{cached.ID, cached}}, {singlePut(cached)}, options);
  ASSERT_FALSE(without.ok()) << "no project to ask: the missing file fails the upload";
  options.projectRoot = source_;
  auto reports = uploadCloudObjectsWithFinalization(store::Context(), {{cached.ID, cached}}, {singlePut(cached)}, options);
  ASSERT_TRUE(reports.ok()) << reports.error().message();
  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  ASSERT_FALSE(downloadCloudObjectsToDestination(store::Context(), fresh, {download(cached)}, {}).error);
  EXPECT_EQ(readFile(store::objectPath(fresh, cached.ID)), readFile(inCache));
}

// A 12 MB single PUT moves the journal while its bytes go out, under the keeper's 250 ms throttle
// driven by the keeper's clock, and the journal shows the verification before the last report.
TEST_F(CloudTransferTest, AnUploadsBytesNameAndVerificationReachTheJournal) {
  store::CloudObject big = blob(randomBytes(12 * MiB, 12));
  big.Name = "Samples/Kick 01.wav";
  const pluginCloudUpload plan = singlePut(big);
  base::FakeClock clock(base::systemClock().now());
  store::CloudSyncJournal start;
  start.ID = "sync-1";
  cloudTransferProgress keeper(source_, start, "upload", "uploading", {plan}, clock);
  auto onDisk = [&] { return store::LoadCloudSyncJournal(source_).value().value_or(store::CloudSyncJournal{}); };
  auto waitFor = [&](const std::function<bool(const store::CloudSyncJournal&)>& ready) {
    return testing_support::waitUntil([&] { return ready(onDisk()); }, 30s);
  };
  CloudUploadOptions options;
  keeper.attach(options);
  std::optional<store::CloudSyncJournal> midway;
  const auto count = options.onBytes;
  options.onBytes = [&](const pluginCloudUpload& u, int64_t bytes) {
    count(u, bytes);
    if (midway || bytes <= 0 || bytes >= big.Size) return;
    clock.advance(250ms);  // the delayed write falls due
    if (waitFor([&](const store::CloudSyncJournal& j) { return j.CompletedBytes == bytes; })) midway = onDisk();
  };
  bool verifying = false;
  options.finalize = [&](const store::Context&, const std::vector<pluginCloudObject>&) {
    verifying = waitFor([](const store::CloudSyncJournal& j) { return j.Stage == "verifying_uploads"; });
    return base::Error();
  };
  auto reports = uploadCloudObjectsWithFinalization(store::Context(), {{big.ID, big}}, {plan}, options);
  ASSERT_TRUE(reports.ok()) << reports.error().message();
  ASSERT_TRUE(midway) << "the bytes within the object were never written";
  EXPECT_EQ(midway->Stage, "uploading");
  EXPECT_EQ(midway->CurrentObjectName, "Kick 01.wav");
  EXPECT_EQ(midway->ActiveTransfers, 1);
  EXPECT_EQ(midway->TotalBytes, big.Size);
  EXPECT_TRUE(verifying);
  const store::CloudSyncJournal done = keeper.snapshotJournal();
  EXPECT_EQ(done.CompletedBytes, big.Size);
  EXPECT_EQ(done.CompletedObjects, 1);
  EXPECT_EQ(done.ActiveTransfers, 0);
}

TEST_F(CloudTransferTest, FailedTransfersByRuleFamily) {
  const store::CloudObject object = blob(randomBytes(50000, 3));
  ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), {{object.ID, object}}, {singlePut(object)}, {})
                   .error());
  const std::string fresh = (dir_ / "fresh").string();
  fs::create_directories(fresh);
  const std::string target = store::objectPath(fresh, object.ID);

  // An expired address is refused before any traffic and asks for a new plan.
  pluginCloudUpload expired = singlePut(object);
  expired.UploadURL = storage_->putURL(keyOf(object.ID), 60, std::time(nullptr) - 3600);
  const size_t before = proxy_->requests().size();
  auto refused = uploadCloudObjectsWithFinalization(store::Context(), {{object.ID, object}}, {expired}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(kCloudTransferRefreshPlan));
  EXPECT_NE(refused.error().message().find("upload link expired"), std::string::npos);
  EXPECT_EQ(proxy_->requests().size(), before);

  // A missing object is fatal at once without a way to refresh its address.
  store::CloudObject missing{base::objectId("never uploaded"), "blob", 14, "", ""};
  CloudDownloadResult notFound = downloadCloudObjectsToDestination(store::Context(), fresh, {download(missing)}, {});
  ASSERT_TRUE(notFound.error);
  // One sentence for the producer, not the storage's XML document.
  EXPECT_EQ(notFound.error.message(), "Pelmo cloud storage refused the transfer: 404 Not Found (NoSuchKey).");
  EXPECT_EQ(requestsMatching(keyOf(missing.ID)), 1u);

  // A body cut short is retried; one byte too many is refused without retry.
  proxy_->script({{ProxyFault::Kind::kTruncateBody, 0ms, 0, "GET"}});
  CloudDownloadResult retried = downloadCloudObjectsToDestination(store::Context(), fresh, {download(object)}, {});
  ASSERT_FALSE(retried.error) << retried.error.message();
  EXPECT_EQ(requestsMatching("GET /pelmo/" + keyOf(object.ID)), 2u);
  fs::remove(target);
  proxy_->script({{ProxyFault::Kind::kExtraByte, 0ms, 0, "GET"}});
  CloudDownloadResult longer = downloadCloudObjectsToDestination(store::Context(), fresh, {download(object)}, {});
  ASSERT_TRUE(longer.error);
  EXPECT_EQ(longer.error.message(), "cloud download size does not match the checkpoint");
  EXPECT_EQ(requestsMatching("GET /pelmo/" + keyOf(object.ID)), 3u);
  EXPECT_FALSE(fs::exists(target));
  for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".download-", 0), std::string::npos);
  }

  // A part answered without its ETag is tried again.
  const std::optional<std::string> uploadID = storage_->createMultipartUpload("etag-test");
  ASSERT_TRUE(uploadID);
  proxy_->script({{ProxyFault::Kind::kDropETag, 0ms, 0, "PUT"}});
  const int fd = open(object.LocalPath.c_str(), O_RDONLY);
  std::string etag;
  CloudTransferFailure noETag = uploadCloudMultipartPartAttempt(
      store::Context(), fd, 0, object.Size, storage_->partURL("etag-test", *uploadID, 1), nullptr, etag);
  EXPECT_EQ(noETag.error.message(), "multipart part upload did not return an ETag");
  EXPECT_TRUE(noETag.retryable);
  EXPECT_FALSE(uploadCloudMultipartPartAttempt(store::Context(), fd, 0, object.Size,
                                               storage_->partURL("etag-test", *uploadID, 1), nullptr, etag));
  close(fd);
  EXPECT_EQ(etag.front(), '"');

  // A scripted status sequence: two refusals worth a retry, then the storage answers.
  fs::remove(target);
  proxy_->script({{ProxyFault::Kind::kStatus, 0ms, 503, "GET"}, {ProxyFault::Kind::kStatus, 0ms, 429, "GET"}});
  int retries = 0;
  CloudDownloadOptions counting;
  counting.onRetry = [&] { ++retries; };
  CloudDownloadResult third = downloadCloudObjectsToDestination(store::Context(), fresh, {download(object)}, counting);
  ASSERT_FALSE(third.error) << third.error.message();
  EXPECT_EQ(retries, 2);
}

TEST_F(CloudTransferTest, TheWatchdogEndsAStalledTransferAndKeepsAMovingOne) {
  const store::CloudObject object = blob(randomBytes(200000, 5));
  ASSERT_FALSE(uploadCloudObjectsWithFinalization(store::Context(), {{object.ID, object}}, {singlePut(object)}, {})
                   .error());
  // Far on either side of the idle limit, so that a loaded machine, which slows the proxy and
  // the watchdog alike, never turns a short pause into a stall or a stall into a pause. A stall
  // ends when the proxy goes.
  const CloudHTTPClient client(CloudHTTPLimits{2000ms, 2000ms});
  CloudHTTPRequest get;
  get.url = storage_->getURL(keyOf(object.ID));
  struct Case {
    ProxyFault fault;
    bool stalls;
  };
  const std::vector<Case> cases = {
      {{ProxyFault::Kind::kStallBeforeHeaders, 60000ms, 0, "GET"}, true},
      {{ProxyFault::Kind::kStallMidBody, 60000ms, 0, "GET"}, true},
      {{ProxyFault::Kind::kStallMidBody, 100ms, 0, "GET"}, false},
  };
  for (const Case& c : cases) {
    proxy_->script({c.fault});
    auto reply = client.send(store::Context(), get, 1 << 20);
    if (c.stalls) {
      ASSERT_FALSE(reply.ok());
      EXPECT_TRUE(reply.error().is(kCloudTransferIdleTimeout));
      EXPECT_EQ(reply.error().message(), "cloud transfer idle timeout");
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error().message();
      EXPECT_EQ(reply->body.size(), 200000u);
    }
  }

  // A cancelled request reports the cancellation, not the idle limit. The idle limit here is
  // far beyond the stall, so that only the cancel can end the request, however late a loaded
  // machine runs it.
  proxy_->script({{ProxyFault::Kind::kStallBeforeHeaders, 120000ms, 0, "GET"}});
  const CloudHTTPClient patient(CloudHTTPLimits{60000ms, 60000ms});
  const store::Context ctx = store::Context::WithCancel();
  const size_t requestsBefore = proxy_->requests().size();
  // Cancelled once the request reached the proxy, which holds its reply.
  std::thread canceller([&] {
    EXPECT_TRUE(testing_support::waitUntil([&] { return proxy_->requests().size() > requestsBefore; }));
    ctx.cancel();
  });
  auto cancelled = patient.send(ctx, get, 1 << 20);
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is(store::kContextCanceled));

  // No failure text carries the address's query.
  server_.stop();
  proxy_.reset();
  auto unreachable = client.send(store::Context(), get, 1 << 20);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().is(kCloudHTTPSendError));
  EXPECT_EQ(unreachable.error().message().find('?'), std::string::npos) << unreachable.error().message();
  EXPECT_EQ(sanitizedUploadError(unreachable.error()).find("127.0.0.1:"), std::string::npos);
}

// Reports go out one call at a time: the first alone, as soon as it finished; everything that
// finished while a call was out in the next, at most a batch's worth.
TEST(CloudUploadFinalizerTest, OneCallAtATimeTakesWhateverFinishedMeanwhile) {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> calls;
  int inFlight = 0;
  int mostInFlight = 0;
  bool allQueued = false;
  CloudUploadFinalizer* finalizer = nullptr;
  auto finalize = [&](const store::Context&, const std::vector<pluginCloudObject>& batch) {
    std::unique_lock<std::mutex> lock(mu);
    mostInFlight = std::max(mostInFlight, ++inFlight);
    std::vector<std::string> ids;
    for (const pluginCloudObject& o : batch) ids.push_back(o.ID);
    calls.push_back(ids);
    changed.notify_all();
    if (calls.size() == 1) {
      // Out while a whole batch finishes behind it.
      lock.unlock();
      while (finalizer->waiting() < CloudUploadFinalizer::kBatch) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    } else if (calls.size() == 2) {
      changed.wait(lock, [&] { return allQueued; });
    }
    --inFlight;
    return base::Error();
  };
  std::vector<std::string> errors;
  CloudUploadFinalizer f(store::Context(), finalize, [&](base::Error err) { errors.push_back(err.message()); });
  finalizer = &f;
  auto report = [](int i) {
    pluginCloudObject o;
    o.ID = "r" + std::to_string(i);
    return o;
  };
  ASSERT_FALSE(f.enqueue(report(0)));
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return calls.size() == 1; });
  }
  for (int i = 1; i < 70; ++i) ASSERT_FALSE(f.enqueue(report(i)));
  {
    std::lock_guard<std::mutex> lock(mu);
    allQueued = true;
  }
  changed.notify_all();
  f.closeAndWait();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(mostInFlight, 1);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"r0"});
  ASSERT_EQ(calls[1].size(), CloudUploadFinalizer::kBatch);
  EXPECT_EQ(calls[1].front(), "r1");
  EXPECT_EQ(calls[1].back(), "r64");
  EXPECT_EQ(calls[2], (std::vector<std::string>{"r65", "r66", "r67", "r68", "r69"}));
}

}  // namespace
}  // namespace tamsel
