/*
 * Checks which copy of an object is found, how failures are classed and worded, the fetcher slot,
 * and the check over a whole checkpoint. Objects are real files placed by hashBytesAndMaybeStore
 * or the fixture's placeObject, then looked up directly or through ResolveCloudObject and
 * EnsureCheckpointObjects. The fetcher slot belongs to the process, so
 * FetcherSlotInstallAndRestore needs it empty at the start and puts it back at the end.
 */
#include "internal/store/objects/resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "internal/store/objects/objects.h"
#include "internal/testing/store_test_fixture.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {
namespace {

namespace fs = std::filesystem;

class ResolverTest : public testing_fixture::StoreFixture {};

TEST_F(ResolverTest, FindsIntactCopiesWithoutTheCloud) {
  std::string inLibrary = hashBytesAndMaybeStore(root_, "kick", true).value();
  auto found = ResolveCloudObject(Context(), root_, inLibrary);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, objectPath(fs::canonical(root_).string(), inLibrary));

  // Each place is given content of its own, so a hit can only come from the place just filled.
  std::string global = placeObject(path("library"), "pad", false);
  auto fromGlobal = verifiedObjectPath(root_, base::objectId("pad"));
  ASSERT_TRUE(fromGlobal.ok()) << fromGlobal.error().message();
  EXPECT_EQ(fs::canonical(*fromGlobal), fs::canonical(global));

  // The last argument selects the layout: true for the two folder levels of the legacy place,
  // false for the single level of the library and the cache.
  std::string legacy = placeObject(root_ + "/.tamsel/objects/sha256", "old", true);
  EXPECT_EQ(verifiedObjectPath(root_, base::objectId("old")).value(), legacy);

  placeObject(path("cache"), "cached", false);
  EXPECT_TRUE(verifiedObjectPath(root_, base::objectId("cached")).ok());

  EXPECT_EQ(verifiedObjectPath(root_, "sha256:zz").error().message(), "invalid checkpoint object ID");
}

TEST_F(ResolverTest, TellsDamagedFromMissing) {
  std::string id = hashBytesAndMaybeStore(root_, "snare", true).value();
  // The damaged text is as long as the original, so only hashing can tell them apart.
  testing_support::writeFile(objectPath(root_, id), "snarf");
  auto damaged = ResolveCloudObject(Context(), root_, id);
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().is(kObjectChecksumMismatch));
  EXPECT_EQ(damaged.error().message(),
            "checkpoint file " + id +
                " is damaged (its bytes no longer match what was saved) and could not be replaced from Pelmo cloud: "
                "it has no confirmed cloud copy (checkpoint object checksum mismatch: " + id + ")");

  std::string missingID = base::objectId("nothing");
  auto missing = ResolveCloudObject(Context(), root_, missingID);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));
  // rfind with position 0 tests for a prefix; the end of the message, which holds the object's own
  // error, is left open.
  EXPECT_EQ(missing.error().message().rfind("checkpoint file " + missingID + " is missing and could not", 0), 0u);
}

TEST_F(ResolverTest, OtherFailuresNeedNoRecovery) {
  std::string id = base::objectId("dir");
  std::string d = base::sha256Hex("dir");
  // A folder stands where the file should be. That is neither missing nor damaged, so it must
  // outrank the not-found errors from the other places.
  fs::create_directories(root_ + "/pelmo/objects/sha256/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d);
  auto found = ResolveCloudObject(Context(), root_, id);
  ASSERT_FALSE(found.ok());
  EXPECT_FALSE(objectNeedsRecovery(found.error()));
}

TEST_F(ResolverTest, FetcherSlotInstallAndRestore) {
  CloudObject object;
  object.ID = base::objectId("x");
  auto none = fetchCloudObjects(Context(), root_, {object}, "sha256:" + std::string(64, 'a'));
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(),
            "this checkpoint needs files from Pelmo cloud; restore with the Pelmo helper while signed in and connected "
            "to the internet");

  std::atomic<int> calls{0};
  // The lambda refers to calls by reference, so it must be out of the slot before calls goes away.
  auto restore = SetCloudObjectFetcher([&](const Context&, const std::string&, const std::vector<CloudObject>& objects,
                                           const std::string& checkpoint) {
    ++calls;
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(checkpoint, "sha256:" + std::string(64, 'a'));
    return base::Error();
  });
  // An Error is true when it holds a failure, so EXPECT_FALSE means the fetch succeeded.
  EXPECT_FALSE(fetchCloudObjects(Context(), root_, {object}, "sha256:" + std::string(64, 'a')));
  EXPECT_EQ(calls.load(), 1);

  Context cancelled = Context::WithCancel();
  cancelled.cancel();
  auto err = fetchCloudObjects(cancelled, root_, {object}, "x");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kContextCanceled));
  // The count stays at 1: a cancelled context is turned away before the fetcher is called.
  EXPECT_EQ(calls.load(), 1);

  restore();
  // The slot is empty again, so the same request fails as it did at the start.
  EXPECT_TRUE(fetchCloudObjects(Context(), root_, {object}, "x"));
}

TEST_F(ResolverTest, EnsureCheckpointObjects) {
  hashBytesAndMaybeStore(root_, "kick", true).value();
  // Two names share one content, so the single stored object satisfies both files.
  std::string complete = storeCommit(root_, {{"a.wav", "kick"}, {"copy/a.wav", "kick"}});
  EXPECT_FALSE(EnsureCheckpointObjects(Context(), root_, complete));

  Context cancelled = Context::WithCancel();
  cancelled.cancel();
  // Cancellation is reported even though every object of this checkpoint is present.
  EXPECT_TRUE(EnsureCheckpointObjects(cancelled, root_, complete).is(kContextCanceled));

  // "bass" is in the checkpoint but its object is not in any of the places searched, so the error
  // must name that file and not a.wav.
  std::string partial = storeCommit(root_, {{"a.wav", "kick"}, {"Samples/b \"x\".wav", "bass"}}, "partial");
  auto err = EnsureCheckpointObjects(Context(), root_, partial);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(base::kNotFound));
  // The label is the file's path in quotes with its inner quotes escaped. The comparison stops at
  // the bracket that opens the object's own error.
  EXPECT_EQ(err.message().rfind("checkpoint file \"Samples/b \\\"x\\\".wav\" is missing and could not be replaced from "
                                "Pelmo cloud: read checkpoint cloud availability: project is not linked to cloud "
                                "storage (",
                                0),
            0u)
      << err.message();
}

}  // namespace
}  // namespace store
