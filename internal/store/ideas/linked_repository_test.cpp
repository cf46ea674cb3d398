/*
 * Exercises how an alternate idea's folder finds its main project's store through the link in
 * .tamsel/repository.json, and what becomes of that link when either folder is moved, copied or
 * deleted. The first fixture builds the linked pair by hand in temporary folders; the second
 * starts from it and has the library write and settle the link. Many checks contrast two lookups:
 * repositoryRoot, which reads the link as written, and resolveLinkedRepository, which may search
 * the neighbouring folders, rewrite the link or refuse with a message. The location rule is tested
 * on plain path strings, with no folders on disk.
 */
#include "internal/store/ideas/linked_repository.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/store/records/config.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/store/ideas/workspace.h"
#include "internal/testing/temp_dir.h"

namespace store::linked_repository_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// currentIdeaID passes the id through validIdeaID before returning it, so this has to be a
// well-formed id and not just a unique string.
constexpr const char* kChorusID = "idea-00000000000000aa";

// A main project "Song" with an alternate idea folder "Song - Chorus" beside it.
class LinkedRepositoryTest : public ::testing::Test {
 protected:
  // The environment is set before the first Init, so that what is read from these variables
  // already lies below home_. A base::Error tests true when it holds a failure, hence ASSERT_FALSE
  // on each call that must succeed.
  void SetUp() override {
    setenv("HOME", (home_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (home_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (home_ / "library").c_str(), 1);
    main_ = (work_ / "Song").string();
    chorus_ = (work_ / "Song - Chorus").string();
    fs::create_directories(main_);
    ASSERT_FALSE(Init(main_));
    // As a new idea folder is linked: relative to its own store, with the main store's lineage.
    writeFile(fs::path(chorus_) / ".tamsel/repository.json",
              "{\"storeRoot\": \"../../Song/.tamsel\", \"lineageId\": \"" + loadConfig(main_)->LineageID + "\"}");
    // Both sides of the relation are needed: this record says which idea the folder shows, and the
    // entry added to the main store below says which folder the idea lives in. With only one of
    // them, workspaceCurrentForRoot could not match the two.
    ASSERT_FALSE(writeWorkspaceCurrent(chorus_, kChorusID));
    ASSERT_FALSE(updateIdeaConfig(main_, [&](ideaConfig& c) -> base::Result<bool> {
      c.Ideas.push_back({kChorusID, "Chorus", chorus_});
      return true;
    }));
  }
  // Only joins the path and never looks at the disk, so tests also use it as the old location
  // after the main project has moved away.
  std::string mainStore() const { return main_ + "/.tamsel"; }

  // A separate root from work_, which keeps the home, cache and library folders from being
  // neighbours of the projects.
  TempDir home_;
  TempDir work_;
  std::string main_;
  std::string chorus_;
};

TEST_F(LinkedRepositoryTest, IdeaFolderUsesTheMainStore) {
  EXPECT_EQ(repositoryRoot(chorus_), mainStore());
  EXPECT_EQ(repositoryRoot(main_), mainStore());
  EXPECT_TRUE(isLinkedWorkspace(chorus_));
  EXPECT_FALSE(isLinkedWorkspace(main_));
  EXPECT_EQ(mainProjectRootForRepository(chorus_), main_);

  base::Error err = Init(chorus_);
  ASSERT_FALSE(err) << err.message();
  // Init of a linked folder must not start a second store there: the config and the ideas record
  // stay with the main project.
  EXPECT_FALSE(fs::exists(chorus_ + "/.tamsel/config.json"));
  EXPECT_FALSE(fs::exists(chorus_ + "/.tamsel/ideas.json"));
  repositoryConfig link;
  ASSERT_FALSE(store::readJSON(repositoryConfigPath(chorus_), link));
  EXPECT_EQ(link.StoreRoot, "../../Song/.tamsel");
  EXPECT_EQ(link.LineageID, loadConfig(main_)->LineageID);
  // The link written in SetUp had no last known place, so this value shows that Init filled it in
  // while leaving the relative storeRoot alone.
  EXPECT_EQ(link.LastKnownStoreRoot, mainStore());

  base::Result<std::string> current = currentIdeaID(chorus_);
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_EQ(*current, kChorusID);
  EXPECT_EQ(*currentIdeaID(main_), "main");
}

// The difference between a copy and a move is whether the recorded folder still claims the idea.
// While chorus_ exists the second folder is refused; once it has been renamed away, the same kind
// of folder is accepted and the main store's entry is changed to the new place.
TEST_F(LinkedRepositoryTest, CopiedIdeaFolderIsRefusedAndAMovedOneTakesTheIdeaOver) {
  const std::string copy = (work_ / "Song - Chorus copy").string();
  fs::copy(chorus_, copy, fs::copy_options::recursive);
  base::Error err = Init(copy);
  EXPECT_EQ(err.message(), "This folder is a copy of the alternate idea \"Chorus\", which is at \"" + chorus_ +
                               "\". Open that folder to keep working on it.");

  // Removed first, so that after the rename only the moved folder carries this idea's workspace
  // record.
  fs::remove_all(copy);
  const std::string moved = (work_ / "Song - Chorus renamed").string();
  fs::rename(chorus_, moved);
  err = Init(moved);
  ASSERT_FALSE(err) << err.message();
  base::Result<ideaConfig> ideas = loadIdeaConfig(main_);
  ASSERT_TRUE(ideas.ok());
  std::optional<ideaMetadata> entry = findIdeaMetadata(*ideas, kChorusID);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ProjectRoot, moved);
  EXPECT_EQ(*currentIdeaID(moved), kChorusID);
}

TEST_F(LinkedRepositoryTest, LinksThatCannotBeFollowedFallBackOrAreRefused) {
  // Blank storeRoot: the folder is its own main project.
  writeFile(repositoryConfigPath(chorus_), "{\"storeRoot\": \"   \"}");
  // Three blanks count as no storeRoot at all, so even the careful lookup succeeds here with the
  // folder's own store and does not search.
  EXPECT_EQ(*resolveLinkedRepository(chorus_), chorus_ + "/.tamsel");
  EXPECT_EQ(repositoryRoot(chorus_), chorus_ + "/.tamsel");

  // A link to the folder's own store fails the location rule in the quick lookup.
  writeFile(repositoryConfigPath(chorus_), "{\"storeRoot\": \".\"}");
  // The path is relative to the folder's own .tamsel, so "." leads back to that same store. Its
  // project folder is then the idea folder itself, neither a sibling nor an enclosing folder, and
  // the lookup falls back to the own store.
  EXPECT_EQ(repositoryRoot(chorus_), chorus_ + "/.tamsel");

  // A store that neither shares the lineage nor lists the folder is not followed: the search
  // finds the main project that lists the folder beside it, and the link is repaired.
  const std::string stranger = (work_ / "Other").string();
  fs::create_directories(stranger);
  ASSERT_FALSE(Init(stranger));
  writeFile(repositoryConfigPath(chorus_),
            "{\"storeRoot\": \"../../Other/.tamsel\", \"lineageId\": \"plm_lineage_x\"}");
  base::Result<std::string> resolved = resolveLinkedRepository(chorus_);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(*resolved, mainStore());
  repositoryConfig link;
  ASSERT_FALSE(store::readJSON(repositoryConfigPath(chorus_), link));
  // The repair is written to disk as a relative path, so the next quick lookup finds Song without
  // a search.
  EXPECT_EQ(link.StoreRoot, "../../Song/.tamsel");
}

// The project folder is the parent of the store. For "/p/Song/.tamsel" that is "/p/Song", so
// "/p/Song - Chorus" passes as a sibling under "/p" and "/p/Song/sub/idea" passes as a folder
// inside it, while "/p/Song" itself does not. A project under "/p/deeper" has another parent and
// fails, and so does a store folder not called .tamsel.
TEST(LocationRuleTest, SiblingsAndEnclosingFoldersOnly) {
  EXPECT_TRUE(storeLocationAllowed("/p/Song - Chorus", "/p/Song/.tamsel"));
  EXPECT_TRUE(storeLocationAllowed("/p/Song/sub/idea", "/p/Song/.tamsel"));
  EXPECT_FALSE(storeLocationAllowed("/p/Song", "/p/Song/.tamsel"));
  EXPECT_FALSE(storeLocationAllowed("/p/Song - Chorus", "/p/deeper/Song/.tamsel"));
  EXPECT_FALSE(storeLocationAllowed("/p/Song - Chorus", "/p/Song/store"));
  EXPECT_TRUE(pathInside("/a/b/c", "/a/b"));
  EXPECT_FALSE(pathInside("/a/b", "/a/b"));
  // Whole path components count: "/a/bc" starts with the text "/a/b" but is not inside that
  // folder.
  EXPECT_FALSE(pathInside("/a/bc", "/a/b"));
}

}  // namespace
}  // namespace store::linked_repository_test

namespace store::linked_repository_test {
namespace {

// The layouts a user's folders end up in after moving, renaming, copying or deleting them. Each
// starts from Song with its alternate Chorus beside it, linked as a new idea folder is linked.
class MovedFoldersTest : public LinkedRepositoryTest {
 protected:
  // The second Init matters: it leaves a link with nothing more to update, which the inode test
  // relies on, and one that holds the last known place.
  void SetUp() override {
    LinkedRepositoryTest::SetUp();
    ASSERT_FALSE(writeRepositoryConfig(chorus_, mainStore()));
    ASSERT_FALSE(Init(chorus_));
  }
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. If the
  // read fails, the failure is recorded and the test goes on with whatever was filled in.
  repositoryConfig link(const std::string& folder) const {
    repositoryConfig out;
    EXPECT_FALSE(store::readJSON(repositoryConfigPath(folder), out));
    return out;
  }
  std::string at(const std::string& rel) const { return (work_ / rel).string(); }
  // The careful resolution's message; the link must not have been touched.
  std::string refusal(const std::string& folder) const {
    // The bytes are compared before Init runs, so that check covers the resolution alone. Init
    // must then fail with the same message. If the resolution unexpectedly succeeds, the returned
    // text says where it led, and the caller's comparison fails with that place in view.
    const std::string before = readFile(repositoryConfigPath(folder));
    base::Result<std::string> resolved = resolveLinkedRepository(folder);
    EXPECT_EQ(readFile(repositoryConfigPath(folder)), before);
    EXPECT_EQ(Init(folder).message(), resolved.ok() ? "" : resolved.error().message());
    return resolved.ok() ? "resolved to " + *resolved : resolved.error().message();
  }
};

// A file put in place by a rename brings its own inode number, so an unchanged st_ino shows that
// Init did not replace the link, which comparing the contents could not tell.
TEST_F(MovedFoldersTest, SoundLinkIsNotRewritten) {
  struct stat before {};
  ASSERT_EQ(stat(repositoryConfigPath(chorus_).c_str(), &before), 0);
  ASSERT_FALSE(Init(chorus_));
  struct stat after {};
  ASSERT_EQ(stat(repositoryConfigPath(chorus_).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(MovedFoldersTest, MovedTogetherKeepsTheRelativeLinkAndUpdatesTheLastKnownPlace) {
  fs::create_directories(at("Album"));
  fs::rename(main_, at("Album/Song"));
  fs::rename(chorus_, at("Album/Song - Chorus"));
  const std::string chorus = at("Album/Song - Chorus");
  // Holds before any repair: from "Album/Song - Chorus/.tamsel", two steps up lead to "Album", and
  // "Song/.tamsel" is found there again.
  EXPECT_EQ(repositoryRoot(chorus), at("Album/Song/.tamsel"));
  ASSERT_FALSE(Init(chorus));
  EXPECT_EQ(link(chorus).StoreRoot, "../../Song/.tamsel");
  EXPECT_EQ(link(chorus).LastKnownStoreRoot, at("Album/Song/.tamsel"));
  EXPECT_EQ(*currentIdeaID(chorus), kChorusID);
  // Both recorded folders follow the move.
  ideaConfig ideas = loadIdeaConfig(chorus).value();
  EXPECT_EQ(findIdeaMetadata(ideas, "main")->ProjectRoot, at("Album/Song"));
  EXPECT_EQ(findIdeaMetadata(ideas, kChorusID)->ProjectRoot, chorus);
}

TEST_F(MovedFoldersTest, RenamedMainIsFoundByLineageAndTheLinkRepaired) {
  fs::rename(main_, at("Song v2"));
  // The quick lookup follows the link as written; only the careful one searches.
  EXPECT_EQ(repositoryRoot(chorus_), mainStore());
  base::Result<std::string> resolved = resolveLinkedRepository(chorus_);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(*resolved, at("Song v2/.tamsel"));
  EXPECT_EQ(link(chorus_).StoreRoot, "../../Song v2/.tamsel");
  // With the link rewritten, the quick lookup now gives the same answer as the careful one.
  EXPECT_EQ(repositoryRoot(chorus_), at("Song v2/.tamsel"));
}

// The recursive copy duplicates the store with its lineage, so nothing tells the two candidates
// apart and the resolution must refuse instead of picking one.
TEST_F(MovedFoldersTest, TwoCopiesOfTheMainProjectAreNamedBoth) {
  fs::rename(main_, at("Song A"));
  fs::copy(at("Song A"), at("Song B"), fs::copy_options::recursive);
  EXPECT_EQ(refusal(chorus_), "Pelmo found more than one main project for this alternate idea: \"" + at("Song A") +
                                  "\" and \"" + at("Song B") +
                                  "\". Keep only the one this idea came from beside this folder, then try again.");
}

TEST_F(MovedFoldersTest, MainMovedOneLevelDeeperAsksToMoveThisFolderThere) {
  fs::create_directories(at("Archive"));
  fs::rename(main_, at("Archive/Song"));
  // The link leads straight to the existing store, so the refusal comes from the location rule and
  // not from a missing folder. The old lineage is read while the argument is built, before
  // writeFile replaces the link.
  writeFile(repositoryConfigPath(chorus_),
            "{\"storeRoot\": \"../../Archive/Song/.tamsel\", \"lineageId\": \"" + link(chorus_).LineageID + "\"}");
  EXPECT_EQ(refusal(chorus_), "This alternate idea's main project is at \"" + at("Archive/Song") +
                                  "\", but Pelmo only follows a main project that sits beside the alternate's "
                                  "folder. Move this folder into \"" +
                                  at("Archive") + "\", then try again.");
}

// The message names the project folder, not the .tamsel store inside it.
TEST_F(MovedFoldersTest, DeletedMainNamesItsLastKnownPlace) {
  fs::remove_all(main_);
  EXPECT_EQ(refusal(chorus_), "Pelmo can't find the main project for this alternate idea. It was last at \"" + main_ +
                                  "\". Put that project folder back beside this one, then try again.");
}

TEST_F(MovedFoldersTest, CopyOfADeletedIdeaFolderWithoutLineageCannotBeConfirmed) {
  const std::string copy = at("Song - Chorus copy");
  fs::copy(chorus_, copy, fs::copy_options::recursive);
  fs::remove_all(chorus_);
  // The copied link still held the lineage; this rewrite drops it. The main store is in place, but
  // with the recorded folder gone and no lineage to compare, a renamed folder cannot be told from
  // a copy.
  writeFile(repositoryConfigPath(copy), "{\"storeRoot\": \"../../Song/.tamsel\"}");
  EXPECT_EQ(refusal(copy), "Pelmo can't confirm that this folder is the alternate idea \"Chorus\", which was last at \"" +
                               chorus_ + "\". If it is, give it that name and place again, then try again.");
}

TEST_F(MovedFoldersTest, DamagedLinkFailsOnlyTheCarefulLookup) {
  writeFile(repositoryConfigPath(chorus_), "{not json");
  EXPECT_EQ(repositoryRoot(chorus_), chorus_ + "/.tamsel");
  const std::string message = Init(chorus_).message();
  EXPECT_EQ(message.rfind("Pelmo can't read this alternate idea's link to its main project: ", 0), 0u) << message;
  // The prefix is 65 characters long, so a size above 66 means that at least two characters of
  // detail follow it.
  EXPECT_GT(message.size(), 66u);
}

TEST_F(MovedFoldersTest, AReceivedProjectCannotLinkIntoANeighboursHistory) {
  // A project from someone else, beside the user's own "Song": its link names Song's store and
  // carries Song's lineage, as every shared copy of Song does, but Song never made it an idea.
  const std::string received = at("Their Song");
  fs::create_directories(received);
  writeFile(repositoryConfigPath(received),
            "{\"storeRoot\": \"../../Song/.tamsel\", \"lineageId\": \"" + loadConfig(main_)->LineageID + "\"}");
  // A matching lineage is not enough: Song's ideas record has no entry for this folder.
  EXPECT_FALSE(linkedRepositoryAccepts(received, mainStore(), loadConfig(main_)->LineageID));
  base::Result<std::string> resolved = resolveLinkedRepository(received);
  // The streamed *resolved is evaluated only if the expectation fails, which is when there is a
  // value to print.
  EXPECT_FALSE(resolved.ok()) << *resolved;
  EXPECT_TRUE(Init(received));
  // The user's own idea folder is still accepted.
  EXPECT_TRUE(linkedRepositoryAccepts(chorus_, mainStore(), loadConfig(main_)->LineageID));
}

TEST_F(MovedFoldersTest, AStoreOfAnotherUserOrWritableByOthersIsNotFollowed) {
  // The main project moved away; a store planted beside the idea folder lists it as its idea.
  fs::create_directories(at("Archive"));
  // Leaves the link without a store behind it, so that resolution has to search and meets the
  // planted folder. One level down in Archive, the real project is no neighbour of chorus_.
  fs::rename(main_, at("Archive/Song"));
  const std::string planted = at("Planted");
  fs::create_directories(planted);
  ASSERT_FALSE(Init(planted));
  ASSERT_FALSE(updateIdeaConfig(planted, [&](ideaConfig& c) -> base::Result<bool> {
    c.Ideas.push_back({kChorusID, "Chorus", chorus_});
    return true;
  }));
  const std::string store = planted + "/.tamsel";
  ASSERT_TRUE(linkedRepositoryAccepts(chorus_, store, ""));  // the same store, owned and private, would be

  ASSERT_EQ(chmod(store.c_str(), 0777), 0);
  EXPECT_FALSE(linkedStoreTrusted(store));
  EXPECT_TRUE(findLinkedRepository(chorus_, "").empty());
  EXPECT_TRUE(Init(chorus_));
  // Restores the private mode, so that in the second half the owner is the only thing left to
  // refuse.
  ASSERT_EQ(chmod(store.c_str(), 0755), 0);

  // The skip ends the test here for an ordinary user; the checks on the mode have already run by
  // then.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(chown(store.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(linkedStoreTrusted(store));
  EXPECT_TRUE(findLinkedRepository(chorus_, "").empty());
  EXPECT_TRUE(Init(chorus_));
  EXPECT_EQ(repositoryRoot(chorus_), mainStore());  // the link was not rewritten to the planted store
}

TEST_F(MovedFoldersTest, FolderNestedInTheMainProjectMayLinkToIt) {
  const std::string nested = at("Song/Ideas/Verse");
  fs::create_directories(nested);
  ASSERT_FALSE(writeRepositoryConfig(nested, mainStore()));
  // The link starts at "Song/Ideas/Verse/.tamsel": three steps up pass Verse and Ideas and arrive
  // at Song, whose .tamsel is the store.
  EXPECT_EQ(link(nested).StoreRoot, "../../../.tamsel");
  EXPECT_EQ(repositoryRoot(nested), mainStore());
  base::Result<std::string> resolved = resolveLinkedRepository(nested);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(*resolved, mainStore());
}

}  // namespace
}  // namespace store::linked_repository_test
