/*
 * Exercises the content cache through its public calls, mostly with a file map and a stub parser
 * in place of the disk and the real one, so that counters show which requests did real work. A
 * read count that stays put means the bytes came from memory, and a parse count that stays put
 * means the model or its error was reused. Tests about waiting hold the first load at a gate until
 * the other callers are known to be queued, then open it. The last test runs the default reader
 * and parser on a generated set.
 */
#include "internal/store/objects/set_content_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "internal/base/sha256.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// A cache whose file reads come from a map and are counted, with a parser that names the model
// after the bytes (or fails for bytes starting with "bad").
class SetContentCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<abletonContentCache> makeCache(size_t maxEntries = 64, size_t maxBytes = 64u << 20) {
    AbletonContentCacheOptions options;
    options.maxEntries = maxEntries;
    options.maxBytes = maxBytes;
    // The read is counted before the hook runs, because tests spin on reads_ to learn that a
    // loader has arrived and only then open the gate; counting afterwards would hang them. The
    // hook also runs before mu_ is taken, so a held read does not block put.
    options.readFile = [this](const std::string& path) -> base::Result<std::string> {
      ++reads_;
      if (beforeRead_) beforeRead_();
      std::lock_guard<std::mutex> lock(mu_);
      auto it = files_.find(path);
      if (it == files_.end()) return base::Error::New("open " + path + ": no such file or directory", &base::kNotFound);
      return it->second;
    };
    options.parse = [this](std::string_view bytes, const std::string& root) -> base::Result<ableton::Manifest> {
      ++parses_;
      // An exception and a returned error take different paths through the cache: the error is
      // stored with the bytes, the exception leaves no entry behind.
      if (bytes.starts_with("throw")) throw std::runtime_error("boom");
      if (bytes.starts_with("bad")) return base::Error::New("parse XML: broken");
      ableton::Manifest m;
      m.Format = "ableton-live-set";
      m.ParserVersion = ableton::kManifestParserVersion;
      // Carries both inputs into the model: "set one" under "/p" gives "set one@/p", so one
      // comparison shows that the right bytes and the right folder reached the parser.
      m.AbletonVersion = std::string(bytes) + "@" + root;
      return m;
    };
    // The callbacks hold a pointer to the fixture, so the cache must not outlive it; each test
    // keeps it in a local.
    return std::make_unique<abletonContentCache>(std::move(options));
  }

  // Replaces whatever the path held and returns the id of the new bytes. An id from an earlier put
  // stays usable as the blob of content that is no longer there.
  std::string put(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = bytes;
    return base::objectId(bytes);
  }

  // Guards files_ alone. The counters are atomic because loads run on several threads; beforeRead_
  // has no guard and must be set before the first thread starts.
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::atomic<int> reads_{0};
  std::atomic<int> parses_{0};
  std::function<void()> beforeRead_;
};

TEST_F(SetContentCacheTest, ConcurrentCallersShareOneLoad) {
  auto cache = makeCache();
  std::string blob = put("/p/a.als", "set one");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeRead_ = [released] { released.wait(); };

  std::vector<std::future<base::Result<ableton::Manifest>>> results;
  // The first caller starts alone and is seen inside its read before the rest start, which makes
  // it the loader and them the waiters.
  results.push_back(std::async(std::launch::async, [&] { return cache->parse("/p/a.als", "/p", blob); }));
  while (reads_.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 4; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return cache->parse("/p/a.als", "/p", blob); }));
  }
  while (cache->waitingCallers() < 4) std::this_thread::yield();  // the others wait on the load
  // Opened only once all four are counted as waiting; otherwise a late caller could find the
  // finished entry and the shared load would go untested.
  release.set_value();
  for (auto& r : results) {
    auto m = r.get();
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->AbletonVersion, "set one@/p");
  }
  EXPECT_EQ(reads_.load(), 1);
  EXPECT_EQ(parses_.load(), 1);
}

TEST_F(SetContentCacheTest, EvictsLeastRecentlyUsedBeyond64) {
  auto cache = makeCache();
  std::vector<std::string> blobs;
  for (int i = 0; i < 64; ++i) blobs.push_back(put("/p/" + std::to_string(i), "set " + std::to_string(i)));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(cache->raw("/p/" + std::to_string(i), "/p", blobs[i]).ok());
  // Touching 0 leaves 1 as the oldest, so the 65th content pushes out 1: below, 0 is served
  // without a read and 1 costs one more.
  ASSERT_TRUE(cache->raw("/p/0", "/p", blobs[0]).ok());  // 0 is now the most recent
  std::string extra = put("/p/extra", "set extra");
  ASSERT_TRUE(cache->raw("/p/extra", "/p", extra).ok());
  EXPECT_EQ(cache->entryCount(), 64u);
  int before = reads_.load();
  ASSERT_TRUE(cache->raw("/p/0", "/p", blobs[0]).ok());
  EXPECT_EQ(reads_.load(), before);
  ASSERT_TRUE(cache->raw("/p/1", "/p", blobs[1]).ok());
  EXPECT_EQ(reads_.load(), before + 1);
}

TEST_F(SetContentCacheTest, OversizedEntriesAreNeverKept) {
  // 200 bytes against a bound of 100: each request still succeeds, but has to read the file again.
  auto cache = makeCache(64, 100);
  std::string blob = put("/p/big.als", std::string(200, 'x'));
  ASSERT_TRUE(cache->raw("/p/big.als", "/p", blob).ok());
  ASSERT_TRUE(cache->raw("/p/big.als", "/p", blob).ok());
  EXPECT_EQ(reads_.load(), 2);
  EXPECT_EQ(cache->entryCount(), 0u);
  EXPECT_EQ(cache->totalBytes(), 0u);
}

TEST_F(SetContentCacheTest, ModelsTooLargeToKeepAreNotEncodedYetReachEveryCaller) {
  // Small bytes, a model whose JSON does not fit: it is not written out, the bytes are kept, and
  // callers waiting on the same load still get the model, parsed once.
  auto cache = makeCache(64, 100);
  std::string blob = put("/p/a.als", "set one");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeRead_ = [released] { released.wait(); };
  std::vector<std::future<base::Result<ableton::Manifest>>> results;
  results.push_back(std::async(std::launch::async, [&] { return cache->parse("/p/a.als", "/p", blob); }));
  while (reads_.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return cache->parse("/p/a.als", "/p", blob); }));
  }
  while (cache->waitingCallers() < 3) std::this_thread::yield();  // the others wait on the load
  release.set_value();
  for (auto& r : results) {
    auto m = r.get();
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->AbletonVersion, "set one@/p");
  }
  // One parse for four callers: the waiters take the model from the load itself, as there is no
  // JSON to decode.
  EXPECT_EQ(parses_.load(), 1);
  // Asked for again, the model is parsed from the kept bytes and found too large to keep.
  EXPECT_EQ(cache->parse("/p/a.als", "/p", blob).value().AbletonVersion, "set one@/p");
  auto entry = cache->get("/p/a.als", "/p", blob);
  ASSERT_TRUE(entry.ok());
  EXPECT_TRUE((*entry)->tooLarge);
  EXPECT_TRUE((*entry)->manifest.empty());
  // The bytes are served without reading or parsing the set again; the model is parsed from them.
  const int parses = parses_.load();
  EXPECT_EQ(cache->raw("/p/a.als", "/p", blob).value(), "set one");
  EXPECT_EQ(parses_.load(), parses);
  EXPECT_EQ(cache->parse("/p/a.als", "/p", blob).value().AbletonVersion, "set one@/p");
  EXPECT_EQ(reads_.load(), 1);
}

TEST_F(SetContentCacheTest, AModelIsKeptAsTextOnlyOnceAskedForTwice) {
  // Most sets are asked for once: encoding a large model for nothing costs about a parse.
  auto cache = makeCache();
  std::string blob = put("/p/a.als", "set one");
  ASSERT_TRUE(cache->parse("/p/a.als", "/p", blob).ok());
  auto entry = cache->get("/p/a.als", "/p", blob);
  ASSERT_TRUE(entry.ok());
  EXPECT_TRUE((*entry)->manifest.empty());
  EXPECT_FALSE((*entry)->tooLarge);

  EXPECT_EQ(cache->parse("/p/a.als", "/p", blob).value().AbletonVersion, "set one@/p");
  EXPECT_EQ(parses_.load(), 2);
  // Fetched again because entries are immutable: keeping the text puts a new entry in place of the
  // old one, and the pointer held from before would still show an empty manifest.
  entry = cache->get("/p/a.als", "/p", blob);
  ASSERT_TRUE(entry.ok());
  EXPECT_FALSE((*entry)->manifest.empty());
  // With a single entry the total must equal its size, which fails if the replaced entry's bytes
  // are still counted.
  EXPECT_EQ(cache->totalBytes(), (*entry)->size());
  // From then on the model is decoded from its text.
  EXPECT_EQ(cache->parse("/p/a.als", "/p", blob).value().AbletonVersion, "set one@/p");
  EXPECT_EQ(parses_.load(), 2);
  EXPECT_EQ(reads_.load(), 1);

  // Bytes asked for first: the model is kept at once, as the caller comes back for it.
  std::string other = put("/p/b.als", "set two");
  ASSERT_TRUE(cache->raw("/p/b.als", "/p", other).ok());
  EXPECT_EQ(cache->parse("/p/b.als", "/p", other).value().AbletonVersion, "set two@/p");
  // From 2 to 3: the raw and parse calls on the second set cost one parse between them.
  EXPECT_EQ(parses_.load(), 3);
}

TEST_F(SetContentCacheTest, ChangedContentFailsAndIsRetried) {
  auto cache = makeCache();
  std::string oldBlob = put("/p/a.als", "old");
  // Same path, other bytes: the file no longer hashes to oldBlob, as when a set is saved between
  // the scan and the read.
  put("/p/a.als", "new");
  auto changed = cache->raw("/p/a.als", "/p", oldBlob);
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(changed.error().is(kAbletonSetChanged));
  EXPECT_EQ(changed.error().message(), "Ableton set changed during scan: /p/a.als");
  put("/p/a.als", "old");
  EXPECT_EQ(cache->raw("/p/a.als", "/p", oldBlob).value(), "old");
  // One failed read and one good one, so the mismatch was not remembered. Checked before the
  // missing file below, which adds a read of its own.
  EXPECT_EQ(reads_.load(), 2);

  auto missing = cache->raw("/p/none.als", "/p", base::objectId("never written"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));
}

TEST_F(SetContentCacheTest, ParseErrorsAreCachedAndBytesStillServed) {
  auto cache = makeCache();
  std::string blob = put("/p/bad.als", "bad bytes");
  auto first = cache->parse("/p/bad.als", "/p", blob);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "parse XML: broken");
  auto second = cache->parse("/p/bad.als", "/p", blob);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "parse XML: broken");
  EXPECT_EQ(cache->raw("/p/bad.als", "/p", blob).value(), "bad bytes");
  EXPECT_EQ(reads_.load(), 1);
  EXPECT_EQ(parses_.load(), 1);
}

TEST_F(SetContentCacheTest, CallersGetIndependentModels) {
  auto cache = makeCache();
  std::string blob = put("/p/a.als", "set");
  auto first = cache->parse("/p/a.als", "/p", blob).value();
  // Edits to a returned model, and to returned bytes further down, must not show up in what later
  // callers get.
  first.AbletonVersion = "changed";
  first.Locators.push_back({});
  auto second = cache->parse("/p/a.als", "/p", blob).value();
  EXPECT_EQ(second.AbletonVersion, "set@/p");
  EXPECT_TRUE(second.Locators.empty());
  auto bytes = cache->raw("/p/a.als", "/p", blob).value();
  bytes[0] = 'X';
  EXPECT_EQ(cache->raw("/p/a.als", "/p", blob).value(), "set");
}

TEST_F(SetContentCacheTest, KeyIsContentAndProjectFolderNotPath) {
  auto cache = makeCache();
  std::string blob = put("/p/a.als", "same");
  // Equal bytes give an equal id, so the result is not needed; the second path is then served from
  // the first one's entry.
  put("/p/copy/a.als", "same");
  ASSERT_TRUE(cache->raw("/p/a.als", "/p", blob).ok());
  ASSERT_TRUE(cache->raw("/p/copy/a.als", "/p", blob).ok());
  EXPECT_EQ(reads_.load(), 1);
  // Another project folder is another key even for equal bytes, since the parser is given the
  // folder and its model may depend on it.
  ASSERT_TRUE(cache->raw("/p/a.als", "/q", blob).ok());
  EXPECT_EQ(reads_.load(), 2);
}

TEST_F(SetContentCacheTest, ParserFailureBecomesAnErrorForEveryCaller) {
  auto cache = makeCache();
  std::string blob = put("/p/t.als", "throw");
  auto result = cache->parse("/p/t.als", "/p", blob);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Ableton cache load panicked: boom");
  EXPECT_EQ(cache->entryCount(), 0u);
  // The second call must run the parser again, giving 2 parses. It would wait forever if the
  // failed load were still registered as in progress.
  ASSERT_FALSE(cache->parse("/p/t.als", "/p", blob).ok());
  EXPECT_EQ(parses_.load(), 2);
}

TEST(SetContentCacheRealParserTest, ReadsAndParsesAGeneratedSet) {
  TempDir dir;
  std::string bytes = testing_support::SetBuilder().creator("Ableton Live 12.1").tempo("120").gzip();
  auto path = (dir.path() / "Song.als").string();
  writeFile(path, bytes);
  abletonContentCache cache;
  // The blob is the id of the gzipped bytes as they lie on disk, not of the XML inside, and raw
  // returns those same compressed bytes.
  auto model = cache.parse(path, dir.path().string(), base::objectId(bytes));
  ASSERT_TRUE(model.ok()) << model.error().message();
  EXPECT_EQ(model->Format, "ableton-live-set");
  EXPECT_EQ(model->ParserVersion, ableton::kManifestParserVersion);
  EXPECT_EQ(cache.raw(path, dir.path().string(), base::objectId(bytes)).value(), bytes);
}

}  // namespace
}  // namespace store
