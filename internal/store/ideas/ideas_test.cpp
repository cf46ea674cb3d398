/*
 * Checks the rules for idea names and ids, the repair of ideas.json, the updates under its lock,
 * the workspace record beside it, some path helpers and the in-process folder lock. The first
 * tests run on literal values; those of IdeaStoreTest write the JSON files by hand into a
 * temporary project folder, call the store and look at the result or at the files left behind. A
 * base::Error is true when it holds a failure, so ASSERT_FALSE around a call that returns one
 * means that the call must succeed.
 */
#include "internal/store/ideas/ideas.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/base/quote.h"
#include "internal/base/random.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/workspace.h"
#include "internal/testing/blocked_thread.h"
#include "internal/testing/temp_dir.h"
#include "internal/store/records/current_idea.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(IdeaNameTest, CleaningAndComparison) {
  EXPECT_EQ(cleanIdeaName(std::string(250, 'a')), std::string(200, 'a'));
  // Tab, 0x01, DEL and U+0085 are removed as controls, and the spaces left over are trimmed to
  // nothing.
  EXPECT_EQ(cleanIdeaName(" \t\x01\x7f\xc2\x85 "), "");
  EXPECT_EQ(cleanIdeaName("Verse\tTwo"), "VerseTwo");
  // The input has 201 characters; the cut at 200 leaves a space at the end, which the second trim
  // takes off.
  EXPECT_EQ(cleanIdeaName(std::string(199, 'a') + " b"), std::string(199, 'a'));
  EXPECT_EQ(cleanIdeaName("Cafe\xcc\x81"), "Caf\xc3\xa9");  // composed to NFC

  EXPECT_TRUE(sameIdeaName("Chorus", "  chorus "));
  EXPECT_FALSE(sameIdeaName("Chorus", "Chorus 2"));
  // Both names clean to nothing, yet they are not the same idea name: an empty name matches no
  // other.
  EXPECT_FALSE(sameIdeaName("  ", ""));
}

TEST(IdeaNameTest, ControlsGoBeforeNormalisingAndCleaningIsIdempotent) {
  const std::pair<std::string, std::string> cases[] = {
      // Removing the control joins "e" and the combining accent, which then compose.
      {"Cafe\x01\xcc\x81", "Caf\xc3\xa9"},
      // A C1 control (U+009B, a terminal escape) is removed, also when removing a C0 control
      // joins two invalid bytes into one.
      {"a\xc2\x9b[31mb", "a[31mb"},
      {"a\xc2\x01\x9b[31mb", "a[31mb"},
      {"\xc2\x01\x01\x9b", ""},
      {"x\xc2\x85\x7fy", "xy"},
      {" \xe2\x80\x83Verse\x1b ", "Verse"},
      // Invalid bytes that form no control stay.
      {"a\xff" "b", "a\xff" "b"},
  };
  for (const auto& [name, want] : cases) {
    const std::string cleaned = cleanIdeaName(name);
    EXPECT_EQ(cleaned, want) << base::quote(name);
    // Names are cleaned again at each comparison, so a second cleaning must not alter a cleaned
    // one.
    EXPECT_EQ(cleanIdeaName(cleaned), cleaned) << base::quote(name);
  }
}

TEST(IdeaIDTest, OnlyMainAndMintedIdsMayNameRefs) {
  EXPECT_TRUE(mintedIdeaID("idea-0123456789abcdef"));
  // In turn: no prefix, 15 digits, 17 digits, capitals, a letter beyond f, and a path.
  for (const char* bad : {"main", "idea-0123456789abcde", "idea-0123456789abcdef0", "idea-0123456789ABCDEF",
                          "idea-0123456789abcdeg", "../refs/main"}) {
    EXPECT_FALSE(mintedIdeaID(bad)) << bad;
  }
  EXPECT_TRUE(validIdeaID("main"));
  EXPECT_TRUE(validIdeaID("idea-0123456789abcdef"));
  // "Main" fails because ids are compared exactly here, unlike in the lookups.
  for (const char* bad : {"", "Main", "../../x", "idea-../../../etc", "main/x"}) EXPECT_FALSE(validIdeaID(bad)) << bad;
}

// The third idea is named exactly like the second one's id, so the first lookup could match
// either; the capitals and the trailing space test the folding and trimming of the selector.
TEST(IdeaLookupTest, ByIdIgnoringCaseAndSpaceThenByName) {
  ideaConfig config{"main",
                    {{"main", "Main", ""},
                     {"idea-00000000000000aa", "Chorus", ""},
                     {"idea-00000000000000bb", "idea-00000000000000aa", ""}}};
  std::optional<ideaMetadata> found = findIdeaMetadata(config, "IDEA-00000000000000AA ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "Chorus");  // an id match wins over a name match
  found = findIdeaMetadata(config, "chorus");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ID, "idea-00000000000000aa");
  // A selector of blanks trims to nothing and matches no entry.
  EXPECT_FALSE(ideaMetadataIndexByID(config, "  "));
}

// One record to repair, with the Current and the ids, in order, expected afterwards; changes is
// the expected return value, false only where the record is already acceptable.
struct RepairCase {
  const char* name;
  ideaConfig input;
  std::string current;
  std::vector<std::string> ids;
  bool changes = true;
};

TEST(IdeaRepairTest, RecordsAreRepairedInMemory) {
  TempDir dir;  // a folder without a store: the main folder is its own
  const std::string folder = dir.path().string();
  const std::vector<RepairCase> cases = {
      {"no entries", ideaConfig{"", {}}, "main", {"main"}},
      {"current names a deleted idea", ideaConfig{"idea-00000000000000aa", {{"main", "Main", ""}}}, "main", {"main"}},
      {"an idea named Main stands for main",
       ideaConfig{"Main", {{"idea-00000000000000aa", "Main", ""}}},
       "Main",
       {"idea-00000000000000aa"},
       false},
      {"missing main goes first",
       ideaConfig{"x", {{"idea-00000000000000aa", "Chorus", ""}}},
       "main",
       {"main", "idea-00000000000000aa"}},
  };
  for (const RepairCase& c : cases) {
    ideaConfig config = c.input;
    EXPECT_EQ(repairIdeaConfig(folder, config), c.changes) << c.name;
    EXPECT_EQ(config.Current, c.current) << c.name;
    std::vector<std::string> ids;
    for (const ideaMetadata& e : config.Ideas) ids.push_back(e.ID);
    EXPECT_EQ(ids, c.ids) << c.name;
    // Repairing a repaired record must report no change, or ensureIdeaConfig would rewrite the
    // file at every opening.
    ideaConfig again = config;
    EXPECT_FALSE(repairIdeaConfig(folder, again)) << c.name;
  }
}

// Gives each test a project folder whose store exists but is empty, so a test decides itself which
// records are present.
class IdeaStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (dir_ / "Song").string();
    fs::create_directories(dir_ / "Song/.tamsel");
  }
  // The path of a file in the store; usable only after SetUp, which sets folder_.
  std::string store(const std::string& name) const { return folder_ + "/.tamsel/" + name; }
  TempDir dir_;
  std::string folder_;
};

// A null list must read as an empty one rather than fail. One call then adds main, records its
// folder and fills in the empty Current.
TEST_F(IdeaStoreTest, NullIdeasListIsRepairedToMainAndMainFolderRecorded) {
  writeFile(store("ideas.json"), "{\"current\": \"\", \"ideas\": null}");
  ASSERT_FALSE(ensureIdeaConfig(folder_));
  base::Result<ideaConfig> config = loadIdeaConfig(folder_);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Current, "main");
  ASSERT_EQ(config->Ideas.size(), 1u);
  EXPECT_EQ(config->Ideas[0].ProjectRoot, folder_);
}

// Threads that find no file compete for the lock. The first writes the default, and those that
// waited see the file and leave it; a thread that comes later loads it and at most repairs it.
// Whatever the order, no call fails and main is listed once.
TEST_F(IdeaStoreTest, ConcurrentFirstOpeningsWriteTheDefaultOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> errors(6);
  for (size_t i = 0; i < errors.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; each thread writes only
    // its own string, so the vector needs no lock.
    threads.emplace_back([&, i] { errors[i] = ensureIdeaConfig(folder_).message(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  base::Result<ideaConfig> config = loadIdeaConfig(folder_);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Ideas.size(), 1u);
}

TEST_F(IdeaStoreTest, ChangeThatFailsOrChangesNothingWritesNothing) {
  ASSERT_FALSE(ensureIdeaConfig(folder_));
  const std::string before = readFile(store("ideas.json"));
  EXPECT_EQ(
      updateIdeaConfig(folder_, [](ideaConfig&) -> base::Result<bool> { return base::Error::New("no"); }).message(),
      "no");
  // The change edits the record but returns false, so the edit must not reach the file.
  EXPECT_FALSE(updateIdeaConfig(folder_, [](ideaConfig& c) -> base::Result<bool> {
    c.Current = "changed in memory only";
    return false;
  }));
  EXPECT_EQ(readFile(store("ideas.json")), before);
}

TEST_F(IdeaStoreTest, NewNamesAndIds) {
  writeFile(store("ideas.json"),
            "{\"current\": \"main\", \"ideas\": [{\"id\": \"main\", \"name\": \"Main\"},"
            " {\"id\": \"idea-00000000000000aa\", \"name\": \"Chorus\"}]}");
  // The tab in the first name is removed, not replaced by a space. The "already exists" messages
  // quote the name as asked for, cleaned, not the spelling in the record.
  const std::pair<std::string, std::string> names[] = {
      {"  Verse\t2 ", "Verse2"},
      {"chorus ", "idea \"chorus\" already exists"},
      {"MAIN", "idea \"MAIN\" already exists"},
      {" \x01\n ", "idea name is required"},
  };
  for (const auto& [name, want] : names) {
    SCOPED_TRACE(name);
    base::Result<std::string> got = checkNewIdeaName(folder_, name);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), want);
  }
  // A folder without ideas.json gives the load error, not a free name.
  EXPECT_TRUE(checkNewIdeaName(dir_ / "Elsewhere", "Bridge").error().is(base::kNotFound));

  ideaConfig config = loadIdeaConfig(folder_).value();
  // The random source first repeats a listed id (in capitals), then one whose ref exists.
  fs::create_directories(dir_ / "Song/.tamsel/refs");
  writeFile(store("refs/idea-00000000000000bb"), "");
  // Each draw is eight bytes, seven zeros and one that sets the last two digits: aa is listed in
  // the record, bb has a ref file, and cc is free, so the third attempt succeeds.
  std::vector<std::string> draws = {std::string(7, '\0') + "\xaa", std::string(7, '\0') + "\xbb",
                                    std::string(7, '\0') + "\xcc"};
  size_t next = 0;
  {
    base::ScopedRandomSource source([&](size_t n) -> base::Result<std::string> {
      EXPECT_EQ(n, 8u);
      // The last draw repeats once the list is used up, while next goes on counting the calls.
      return draws[std::min(next++, draws.size() - 1)];
    });
    EXPECT_EQ(newIdeaID(folder_, config).value(), "idea-00000000000000cc");
    next = 0;
    // With only the listed id on offer every attempt fails, and the count shows that the search
    // gives up after eight.
    draws = {std::string(7, '\0') + "\xaa"};
    EXPECT_EQ(newIdeaID(folder_, config).error().message(), "could not choose an ID for the new idea");
    EXPECT_EQ(next, 8u);
  }
  base::Result<std::string> fresh = newIdeaID(folder_, config);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(mintedIdeaID(*fresh));
}

TEST_F(IdeaStoreTest, ClaimedDestinationsOfUnrecordedIdeas) {
  const std::string recorded = "idea-00000000000000aa";
  const std::string unrecorded = "idea-00000000000000bb";
  // The recorded folder ends in a slash, so the match below must compare real paths and not plain
  // text.
  writeFile(store("ideas.json"), "{\"current\": \"main\", \"ideas\": [{\"id\": \"main\", \"name\": \"Main\"},"
                                 " {\"id\": \"" + recorded + "\", \"name\": \"Chorus\", \"projectRoot\": \"" +
                                     folder_ + "/\"}]}");
  EXPECT_TRUE(ideaRecordedAt(folder_, recorded));
  EXPECT_TRUE(ideaRecordedAt(folder_, " IDEA-00000000000000AA"));
  EXPECT_FALSE(ideaRecordedAt(folder_, unrecorded));
  // Main is listed but has no projectRoot, so the folder is not recorded as its own.
  EXPECT_FALSE(ideaRecordedAt(folder_, "main"));
  // No record can be loaded from there, which counts as not recorded.
  EXPECT_FALSE(ideaRecordedAt(dir_ / "Elsewhere", recorded));

  // All three ids get both files, so the checks below can tell what was removed from what was
  // never there.
  for (const std::string& id : {recorded, unrecorded, std::string("main")}) {
    writeFile(store("refs/" + id), "x\n");
    writeFile(store("ref-log/" + id), "x\n");
  }
  forgetUnrecordedIdea(folder_, "main");
  forgetUnrecordedIdea(folder_, recorded);
  forgetUnrecordedIdea(folder_, unrecorded);
  // Refused by its form before any path is built from it.
  forgetUnrecordedIdea(folder_, "idea-../../x");
  EXPECT_TRUE(fs::exists(store("refs/main")));
  EXPECT_TRUE(fs::exists(store("refs/" + recorded)));
  EXPECT_TRUE(fs::exists(store("ref-log/" + recorded)));
  EXPECT_FALSE(fs::exists(store("refs/" + unrecorded)));
  EXPECT_FALSE(fs::exists(store("ref-log/" + unrecorded)));

  // A damaged ideas.json says nothing for sure: nothing is removed.
  writeFile(store("refs/" + unrecorded), "x\n");
  writeFile(store("ideas.json"), "{");
  forgetUnrecordedIdea(folder_, unrecorded);
  EXPECT_TRUE(fs::exists(store("refs/" + unrecorded)));
}

TEST_F(IdeaStoreTest, CurrentIdeaWithoutStoreIsMainAndCreatesNothing) {
  const std::string bare = (dir_ / "Bare").string();
  fs::create_directories(bare);
  base::Result<std::string> id = currentIdeaID(bare);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "main");
  // Asking for the current idea must not create a store in a folder that has none.
  EXPECT_TRUE(fs::is_empty(bare));
}

// The workspace selects the entry by its harmless name, but its id is a path. Both ways of
// resolving it must end in the error and never hand out the id, from which ref paths are formed.
TEST_F(IdeaStoreTest, IdsThatCannotNameARefAreRefused) {
  writeFile(store("ideas.json"),
            "{\"current\": \"main\", \"ideas\": [{\"id\": \"main\", \"name\": \"Main\"},"
            " {\"id\": \"../../../etc/passwd\", \"name\": \"Evil\", \"projectRoot\": \"" +
                folder_ + "\"}]}");
  writeFile(store("workspace.json"), "{\"current\": \"Evil\"}");
  base::Result<std::string> id = currentIdeaID(folder_);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message(), "ideas.json names an invalid idea ID \"../../../etc/passwd\"");
  base::Result<std::optional<Idea>> idea = resolveIdeaIfConfigured(folder_, "Evil");
  ASSERT_FALSE(idea.ok());
  EXPECT_EQ(idea.error().message(), "ideas.json names an invalid idea ID \"../../../etc/passwd\"");
}

TEST_F(IdeaStoreTest, CurrentNamedByNameGivesTheIdeasId) {
  writeFile(store("ideas.json"),
            "{\"current\": \"chorus\", \"ideas\": [{\"id\": \"main\", \"name\": \"Main\"},"
            " {\"id\": \"idea-00000000000000aa\", \"name\": \"Chorus\"}]}");
  base::Result<std::string> id = currentIdeaID(folder_);
  ASSERT_TRUE(id.ok()) << id.error().message();
  // The main folder is recorded for "main" by the repair, so the folder shows its own idea.
  EXPECT_EQ(*id, "main");
  fs::remove(store("workspace.json"));
  // The name is matched in spite of the spaces and the small letter, and the result carries the
  // id. Current is false because this folder shows main.
  base::Result<std::optional<Idea>> idea = resolveIdeaIfConfigured(folder_, " chorus ");
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  ASSERT_TRUE(idea->has_value());
  EXPECT_EQ((*idea)->ID, "idea-00000000000000aa");
  EXPECT_FALSE((*idea)->Current);
  // An unknown name is a successful answer without an idea, not an error.
  base::Result<std::optional<Idea>> none = resolveIdeaIfConfigured(folder_, "Bridge");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// Follows one workspace.json through four states: missing, naming an unknown idea, naming a known
// one by name, and overruled by the folder's owner.
TEST_F(IdeaStoreTest, WorkspaceRecordIsRecreatedAndRepaired) {
  writeFile(store("ideas.json"),
            "{\"current\": \"idea-00000000000000aa\", \"ideas\": [{\"id\": \"main\", \"name\": \"Main\"},"
            " {\"id\": \"idea-00000000000000aa\", \"name\": \"Chorus\"}]}");
  ASSERT_FALSE(ensureWorkspaceConfig(folder_));  // missing: the ideas file's current
  EXPECT_EQ(loadWorkspaceConfig(folder_)->Current, "idea-00000000000000aa");

  writeFile(store("workspace.json"), "{\"current\": \"idea-00000000000000ff\"}");  // unknown idea
  ASSERT_FALSE(ensureWorkspaceConfig(folder_));
  EXPECT_EQ(loadWorkspaceConfig(folder_)->Current, "idea-00000000000000aa");

  writeFile(store("workspace.json"), "{\"current\": \"Chorus\"}");  // a known idea by name is left alone
  ASSERT_FALSE(ensureWorkspaceConfig(folder_));
  EXPECT_EQ(loadWorkspaceConfig(folder_)->Current, "Chorus");

  // Until now no entry had a projectRoot, so the workspace record was free to name any listed
  // idea. Once main owns this folder, the record is set to main although "Chorus" is still a known
  // idea.
  ASSERT_FALSE(ensureIdeaConfig(folder_));  // records this folder as main's folder
  ASSERT_FALSE(ensureWorkspaceConfig(folder_));
  EXPECT_EQ(loadWorkspaceConfig(folder_)->Current, "main");
}

TEST(SamePathTest, CleansButNeitherFoldsCaseNorFollowsLinks) {
  EXPECT_TRUE(samePath("/a/b", "/a/b/"));
  // The ".." is resolved in the text alone; /a/c need not exist.
  EXPECT_TRUE(samePath("/a/b", "/a/c/../b"));
  EXPECT_FALSE(samePath("/a/b", "/a/B"));
  // Punctuation is dropped and spaces stay. A name made only of non-ASCII letters, as below, can
  // end up empty.
  EXPECT_EQ(safePathName("My Idea: take 2!"), "My Idea take 2");
  EXPECT_EQ(safePathName("idea-00000000000000aa"), "idea-00000000000000aa");
  EXPECT_EQ(safePathName("\xc3\xa9\xc3\xa9"), "");
  EXPECT_TRUE(isStoreItemName(".TAMSEL"));
  EXPECT_TRUE(isStoreItemName("Pelmo"));
  // The whole name has to match, in any case of letters; a longer name that starts like one does
  // not count.
  EXPECT_FALSE(isStoreItemName("pelmo.txt"));
}

TEST(CheckoutInitializationLockTest, SerialisesOneFolderOnly) {
  // Held through both halves of the test: /b must be free meanwhile, and /a must not. Were there
  // one lock for all folders, the join of the first thread would never return.
  CheckoutInitializationLock held = lockCheckoutInitialization("/a");
  std::atomic<bool> other{false};
  std::thread t([&] {
    CheckoutInitializationLock b = lockCheckoutInitialization("/b");
    other = true;
  });
  t.join();
  EXPECT_TRUE(other.load());
  std::atomic<bool> same{false};
  std::atomic<pid_t> waiting{0};
  std::thread u([&] {
    // Published before the lock is asked for, so the test can watch this thread fall asleep. That
    // tells waiting on the lock apart from not having started yet.
    waiting = testing_support::currentThreadId();
    CheckoutInitializationLock a = lockCheckoutInitialization("/a");
    same = true;
  });
  while (waiting.load() == 0) std::this_thread::yield();
  // EXPECT and not ASSERT: returning here would destroy a thread that can still be joined, which
  // ends the program.
  EXPECT_TRUE(testing_support::waitUntilAsleep(waiting.load())) << "the second lock of /a never waited";
  EXPECT_FALSE(same.load());
  // Must come before the join, since the second thread cannot finish while this guard holds /a.
  held.unlock();
  u.join();
  EXPECT_TRUE(same.load());
}

}  // namespace
}  // namespace store
