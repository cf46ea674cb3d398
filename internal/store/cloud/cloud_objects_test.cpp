/*
 * Checks hashing and path lookup of cloud objects against real files in a temporary store. The
 * hashing tests write bytes through fileObject and pair them with a matching or a wrong
 * identifier. The lookup tests place files or links where the store searches and compare the path
 * found. Exact error texts are compared in many places, so rewording an error in cloud_hash.cpp or
 * cloud_lookup.cpp means changing it here too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/sha256.h"
#include "internal/store/cloud/cloud_hash.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/refs.h"
#include "internal/testing/store_test_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

std::string idOf(const std::string& bytes) { return "sha256:" + base::sha256Hex(bytes); }

class CloudObjectsTest : public testing_fixture::StoreFixture {
 protected:
  // The counter gives each call its own file, so a later case neither overwrites an earlier one
  // nor meets a verification remembered for its path. The identifier is passed in separately so
  // that a test can pair bytes with an identifier that does not belong to them.
  CloudObject fileObject(const std::string& kind, const std::string& bytes, const std::string& id) {
    const std::string p = path("objects/" + std::to_string(++files_));
    writeFile(p, bytes);
    return CloudObject{id, kind, static_cast<int64_t>(bytes.size()), p, ""};
  }
  int files_ = 0;
};

TEST_F(CloudObjectsTest, ManifestsMatchWithOrWithoutOneFinalNewline) {
  const std::string body = "{\n  \"a\": 1\n}";
  struct Case {
    const char* name;
    std::string bytes;
    std::string id;
    bool ok;
  };
  // At most one newline may be dropped: with two at the end, the identifier for both or for one is
  // accepted, but the identifier for the bare body is not.
  const std::vector<Case> cases = {
      {"no newline", body, idOf(body), true},
      {"one newline, id without it", body + "\n", idOf(body), true},
      {"one newline, id with it", body + "\n", idOf(body + "\n"), true},
      {"two newlines, id with one", body + "\n\n", idOf(body + "\n"), true},
      {"two newlines, id with both", body + "\n\n", idOf(body + "\n\n"), true},
      {"two newlines, id without any", body + "\n\n", idOf(body), false},
  };
  for (const Case& c : cases) {
    base::Error err = VerifyCloudObjectHash(fileObject("manifest", c.bytes, c.id));
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << (err ? err.message() : "");
  }
  // Neither candidate matches here. The message carries the last one, which is the hash of the
  // body without its newline.
  base::Error wrong = VerifyCloudObjectHash(fileObject("session-manifest", body + "\n", idOf("x")));
  EXPECT_EQ(wrong.message(), "session-manifest checksum mismatch: got " + idOf(body));
  // The identifier is the true hash of "{", so only the JSON check can make this fail.
  base::Error notJSON = VerifyCloudObjectHash(fileObject("manifest", "{", idOf("{")));
  EXPECT_EQ(notJSON.message(), "manifest object is not valid JSON");
  EXPECT_EQ(cloudJSONHashCandidates("{}\n"), (std::vector<std::string>{idOf("{}\n"), idOf("{}")}));
  EXPECT_EQ(cloudJSONHashCandidates("{}"), (std::vector<std::string>{idOf("{}")}));
}

// Starts from a real stored record and varies its bytes while the expected identifier stays the
// same. Changes to whitespace or to the id value must pass; a change to any other content must
// not.
TEST_F(CloudObjectsTest, CheckpointRecordsVerifyWhateverTheirIndentation) {
  const std::string id = storeCommit(root_, {{"Song.als", "set"}}, "first");
  const std::string stored = readFile(commitPath(root_, id));
  std::string reindented;
  // Adding whitespace after each comma changes the layout only, provided no string value in the
  // record contains a comma.
  for (char c : stored) {
    reindented.push_back(c);
    if (c == ',') reindented += "\n\t\t ";
  }
  std::string changedID = stored;
  // The id value is blanked before hashing, so even a value that is no valid identifier leaves the
  // result unchanged.
  changedID.replace(changedID.find(id), id.size(), "sha256:other");
  std::string changedNote = stored;
  // The new note has the same length as the old one, so the case fails on content and not on size.
  changedNote.replace(changedNote.find("first"), 5, "later");
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"as stored", stored, ""},
      {"re-indented", reindented, ""},
      {"id value changed", changedID, ""},
      {"note changed", changedNote, "checkpoint checksum mismatch: got "},
      {"two ids", "{\"id\":\"\",\"ID\":\"\"}", "checkpoint record is unreadable: more than one id"},
      {"nested id only", "{\"x\":{\"id\":\"\"}}", "checkpoint record is unreadable: no id"},
      {"not an object", "[1]", "checkpoint record is unreadable: not a JSON object"},
  };
  for (const Case& c : cases) {
    base::Error err = VerifyCloudObjectHash(fileObject("checkpoint", c.bytes, id));
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
    } else {
      ASSERT_TRUE(err) << c.name;
      // Only the start is compared, because a mismatch message ends with a computed hash.
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << c.name << ": " << err.message();
    }
  }
}

// Size is wrong on purpose: verification depends on the bytes alone. An empty kind and an unknown
// one take the same raw path as "blob".
TEST_F(CloudObjectsTest, BlobsAreTheirBytesWhateverTheListedSize) {
  CloudObject blob = fileObject("blob", "sample", idOf("sample"));
  blob.Size = 99;
  EXPECT_FALSE(VerifyCloudObjectHash(blob));
  blob.Kind = "";
  EXPECT_FALSE(VerifyCloudObjectHash(blob));
  CloudObject other = fileObject("something-new", "x", idOf("y"));
  EXPECT_EQ(VerifyCloudObjectHash(other).message(), "something-new checksum mismatch: got " + idOf("x"));
  // The read error comes back unwrapped, so callers can still tell a missing file from a mismatch.
  other.LocalPath = path("missing");
  EXPECT_TRUE(VerifyCloudObjectHash(other).is(base::kNotFound));
}

TEST_F(CloudObjectsTest, IdentifiersFromTheCloudNeverBuildAPathOutsideTheStore) {
  // A folder without a store: a lookup must not create one.
  const std::string fresh = path("fresh");
  fs::create_directories(fresh);
  for (const char* kind : {"checkpoint", "manifest", "session-manifest", "blob", ""}) {
    // The identifiers fail in different ways: one climbs out of the folder, one is too short, one
    // has the right length but upper-case digits, and one is empty.
    for (const std::string& id :
         std::vector<std::string>{"sha256:../../../x", "sha256:ab", "sha256:" + std::string(64, 'A'), ""}) {
      const CloudObject object{id, kind, 0, "", ""};
      auto local = CloudObjectLocalPath(fresh, object);
      ASSERT_FALSE(local.ok()) << kind << " " << id;
      EXPECT_EQ(local.error().message(), "invalid cloud object ID");
      EXPECT_FALSE(CloudObjectExists(fresh, object));
    }
  }
  // A valid identifier gets a path even though nothing is stored. Working out that path and
  // testing for the file must both leave the folder without a store.
  const CloudObject good{idOf("x"), "checkpoint", 0, "", ""};
  EXPECT_TRUE(CloudObjectLocalPath(fresh, good).ok());
  EXPECT_FALSE(CloudObjectExists(fresh, good));
  EXPECT_FALSE(fs::exists(fresh + "/.tamsel"));
}

// Records go to the same path that CloudObjectLocalPath reports, while blobs go to the project's
// snapshot library.
TEST_F(CloudObjectsTest, DownloadsArePlacedByKindAndUnknownKindsAreRefused) {
  const std::string id = idOf("x");
  auto blob = CloudObjectDownloadPath(root_, {id, "blob", 1, "", ""});
  ASSERT_TRUE(blob.ok()) << blob.error().message();
  EXPECT_EQ(*blob, *ProjectObjectLibraryPath(root_, id));
  for (const char* kind : {"checkpoint", "manifest", "session-manifest"}) {
    const CloudObject object{id, kind, 1, "", ""};
    EXPECT_EQ(*CloudObjectDownloadPath(root_, object), *CloudObjectLocalPath(root_, object)) << kind;
  }
  // Kinds are matched exactly, including case. The empty kind, which lookups treat as a blob, is
  // refused here.
  for (const char* kind : {"", "Blob", "tree"}) {
    auto refused = CloudObjectDownloadPath(root_, {id, kind, 1, "", ""});
    ASSERT_FALSE(refused.ok()) << kind;
    EXPECT_EQ(refused.error().message(), std::string("unsupported cloud object kind \"") + kind + "\"");
  }
  EXPECT_EQ(CloudObjectDownloadPath(root_, {"sha256:../x", "blob", 1, "", ""}).error().message(),
            "invalid cloud object ID");
}

TEST_F(CloudObjectsTest, ExistenceByKind) {
  const std::string id = storeCommit(root_, {{"Song.als", "set"}});
  EXPECT_TRUE(CloudObjectExists(root_, {id, "checkpoint", 0, "", ""}));
  // The blob exists only in the cache, so finding it shows that the search goes beyond the path
  // CloudObjectLocalPath gives.
  const std::string cached = placeObject(path("cache"), "in the cache", false);
  EXPECT_TRUE(CloudObjectExists(root_, {idOf("in the cache"), "blob", 0, "", ""}));
  (void)cached;
  // A folder where the object belongs is no copy.
  fs::create_directories(objectPath(root_, idOf("folder")));
  EXPECT_FALSE(CloudObjectExists(root_, {idOf("folder"), "blob", 0, "", ""}));
}

// Builds up the candidate places step by step for one blob. Each step depends on the files and
// links left by the ones before, so their order matters.
TEST_F(CloudObjectsTest, StrictLookupSkipsLinksAndFindsTheNextPlace) {
  auto lookup = NewCloudObjectLookup(root_);
  ASSERT_TRUE(lookup.ok()) << lookup.error().message();
  const std::string content = "kick";
  const std::string id = idOf(content);
  const CloudObject blob{id, "blob", 4, "", ""};
  EXPECT_TRUE(lookup->LocalPath(blob).error().is(base::kNotFound));

  // Only in the cache: found there.
  const std::string inCache = placeObject(path("cache"), content, false);
  EXPECT_EQ(lookup->LocalPath(blob).value(), inCache);

  // A project library that is a link to a real folder is passed over.
  const std::string elsewhere = path("elsewhere");
  placeObject(elsewhere + "/objects/sha256", content, true);
  // The project library is searched before the cache. Were the link followed, the copy placed
  // under elsewhere would be the one returned.
  fs::create_symlink(elsewhere, root_ + "/pelmo");
  EXPECT_EQ(lookup->LocalPath(blob).value(), inCache);

  // In the store's legacy place, the file itself a link: passed over as well.
  const std::string d = base::sha256Hex(content);
  const std::string legacy = storePath("objects/sha256/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d);
  fs::create_directories(fs::path(legacy).parent_path());
  // The link leads to the right content, yet it must not count: the file itself has to be a
  // regular one.
  fs::create_symlink(inCache, legacy);
  EXPECT_EQ(lookup->LocalPath(blob).value(), inCache);
  // Removing the link first lets the legacy path become a regular file of its own. It then wins
  // over the cache copy, because the store folder is searched earlier.
  fs::remove(legacy);
  writeFile(legacy, content);
  EXPECT_EQ(lookup->LocalPath(blob).value(), legacy);

  EXPECT_EQ(lookup->LocalPath({id, "folder", 0, "", ""}).error().message(), "invalid cloud object kind");
  EXPECT_EQ(lookup->LocalPath({"sha256:x", "blob", 0, "", ""}).error().message(), "invalid cloud object ID");
  const std::string commit = storeCommit(root_, {{"Song.als", "set"}});
  EXPECT_EQ(lookup->LocalPath({commit, "checkpoint", 0, "", ""}).value(), commitPath(root_, commit));
}

TEST_F(CloudObjectsTest, LibraryAndCacheMustBeApart) {
  // The cache is put inside the project's own snapshot library. Neither folder has to hold
  // anything, since the overlap is judged from the paths.
  setenv("PELMO_OBJECT_CACHE_DIR", (root_ + "/pelmo/cache").c_str(), 1);
  auto lookup = NewCloudObjectLookup(root_);
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(lookup.error().message(), "project snapshot library and disposable cache must use separate directories");
}

}  // namespace
}  // namespace store
