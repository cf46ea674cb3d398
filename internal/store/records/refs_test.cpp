/*
 * Runs the ref functions, the ref log and reference resolution against real files in a temporary
 * project folder. The fixture gives each test an empty store, and its helpers write checkpoint
 * records straight to disk, so a ref can point at something loadable. Where only the form of an
 * identifier matters, a made-up one with no record behind it is used instead. Tests then go
 * through the public calls and often read the ref and log files back as bytes, because the on-disk
 * format is part of what they pin down. Failures are provoked with damaged files, blocked paths, a
 * fault hook and competing threads.
 */
#include "internal/store/records/refs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/ref_log.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

class RefsTest : public ::testing::Test {
 protected:
  // Only the commits folder is made up front; refs, logs and locks must be created by the code
  // under test. HOME is pointed into the temporary folder so that anything looked up through it
  // stays inside the test. The setting is process-wide, and each new fixture replaces it.
  RefsTest() {
    fs::create_directories(dir_.path() / "project/.tamsel/commits");
    root_ = (dir_.path() / "project").string();
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
  }

  // Stores a record without an IdeaID. The prefix test computes ids from records with exactly
  // these fields, so a record stored here from the same message gets the same id again; adding a
  // field in one place only could break that.
  std::string storeCommitMessage(const std::string& message) {
    Commit c;
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = message;
    c.ProjectRoot = "project";
    // The id is worked out while c.ID is still empty and filled in afterwards, the same order as
    // in the prefix search below.
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(root_, c.ID), c));
    return c.ID;
  }

  // Stores a checkpoint record whose id follows the identifier rule.
  std::string storeCommit(const std::string& message) {
    Commit c;
    c.IdeaID = "main";
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = message;
    c.ProjectRoot = "project";
    c.ID = commitID(c).value();
    EXPECT_FALSE(writeJSON(commitPath(root_, c.ID), c));
    return c.ID;
  }

  std::string storePath(const std::string& rel) { return root_ + "/.tamsel/" + rel; }

  TempDir dir_;
  std::string root_;
};

// A well-formed identifier, "sha256:" and one digit repeated 64 times, with no record stored for
// it. It passes the checks on form, so calls get as far as the ref or the missing record.
std::string fakeID(char digit) { return "sha256:" + std::string(64, digit); }

TEST_F(RefsTest, RefFileRoundTripAndEmptyRef) {
  auto missing = readRef(root_, "main");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");

  std::string id = storeCommit("one");
  ASSERT_FALSE(writeRef(root_, "main", id));
  EXPECT_EQ(readFile(storePath("refs/main")), id + "\n");
  EXPECT_EQ(readFile(storePath("ref-log/main")), id + "\n");
  EXPECT_EQ(readRef(root_, "main").value(), id);

  // A ref file holding just a newline trims to nothing, so it counts as a ref without a checkpoint
  // and not as a read error.
  writeFile(storePath("refs/main"), "\n");
  EXPECT_EQ(readRef(root_, "main").value(), "");
  auto resolved = ResolveCommit(root_, "main");
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().message(), "idea \"main\" has no checkpoints");
}

// All eight threads expect "" (no ref), so the first to get the lock creates the ref and the other
// seven must see a conflict. Ids repeat after six: threads 0 and 6 both offer 'a'. If thread 0
// wins, thread 6 still loses, because the expected value is compared, not the new one.
TEST_F(RefsTest, CompareAndSwapRaceHasExactlyOneWinner) {
  constexpr int kThreads = 8;
  std::atomic<int> winners{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop changes it while the threads run; the
    // counters are shared by reference and therefore atomic.
    threads.emplace_back([&, i] {
      auto err = compareAndSwapRef(root_, "main", "", fakeID(static_cast<char>('a' + i % 6)));
      if (!err) {
        ++winners;
      } else if (err.is(kVersionChanged)) {
        ++conflicts;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(conflicts.load(), kThreads - 1);
  // A single logged head shows that the losers were turned away before they reached the log.
  auto heads = loggedHeads(root_, "main").value();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(readRef(root_, "main").value(), heads[0]);

  // An expected value none of the racing threads wrote ('a' to 'f' above).
  auto err = compareAndSwapRef(root_, "main", fakeID('9'), fakeID('0'));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.is(kVersionChanged));
  EXPECT_EQ(err.message(), "version changed while saving; try saving the snapshot again");
  // The refused swap above changed nothing, so the true current value still works as the expected
  // one.
  EXPECT_FALSE(compareAndSwapRef(root_, "main", heads[0], fakeID('0')));
  EXPECT_EQ(readRef(root_, "main").value(), fakeID('0'));
}

TEST_F(RefsTest, TornRefLogLineStaysApartAndIsSkipped) {
  fs::create_directories(storePath("ref-log"));
  // The log ends in a partial line with no newline, as an interrupted append would leave it. The
  // next append must start a fresh line first; otherwise the text would run on as
  // "sha256:12sha256:222…" and the new head would be lost with the torn one.
  writeFile(storePath("ref-log/main"), fakeID('1') + "\nsha256:12");
  ASSERT_FALSE(appendRefLog(root_, "main", fakeID('2')));
  EXPECT_EQ(readFile(storePath("ref-log/main")), fakeID('1') + "\nsha256:12\n" + fakeID('2') + "\n");
  auto heads = loggedHeads(root_, "main").value();
  EXPECT_EQ(heads, (std::vector<std::string>{fakeID('1'), fakeID('2')}));
  // An idea that has no log yields an empty list, not an error.
  EXPECT_TRUE(loggedHeads(root_, "idea-0123456789abcdef").value().empty());
}

TEST_F(RefsTest, FailedLogAppendLeavesTheRefAlone) {
  std::string first = storeCommit("one");
  ASSERT_FALSE(writeRef(root_, "main", first));
  {
    // The log is durable before the ref moves: a log that cannot be written stops the move.
    fs::remove(storePath("ref-log/main"));
    // A folder in the log file's place makes opening it for writing fail whatever the user's
    // permissions, so this also works when the tests run as root.
    fs::create_directories(storePath("ref-log/main"));
    EXPECT_TRUE(compareAndSwapRef(root_, "main", first, fakeID('3')));
    EXPECT_EQ(readRef(root_, "main").value(), first);
  }
  // Clears the blocked path so that the next attempt can get past the log and fail at the ref's
  // own rename.
  fs::remove_all(storePath("ref-log/main"));
  {
    // Only the atomic rename reports EIO; every other fault point returns 0 and goes ahead. The
    // old ref file must survive, even though the log may by then name the new id.
    platform::ScopedFaultHook hook(
        [](platform::FaultPoint p) { return p == platform::FaultPoint::kAtomicRename ? EIO : 0; });
    EXPECT_TRUE(compareAndSwapRef(root_, "main", first, fakeID('3')));
  }
  EXPECT_EQ(readRef(root_, "main").value(), first);
}

TEST_F(RefsTest, MalformedReferencesNeverFormAPath) {
  std::string id = storeCommit("one");
  // A file right beside the commits folder that a traversal would reach.
  writeFile(storePath("secret.json"), "{\"id\":\"x\"}");
  // Each entry breaks the form differently: traversal with and without the prefix, the right
  // length with letters outside hex, upper-case hex, a prefix with no digest, and an absolute
  // path.
  const std::vector<std::string> badReferences{"../secret", "sha256:../secret", std::string(64, 'G'),
                                                "ABCDEF",    "sha256:",          "/etc/passwd"};
  for (const std::string& bad : badReferences) {
    SCOPED_TRACE(bad);
    auto loaded = LoadCommit(root_, bad);
    ASSERT_FALSE(loaded.ok());
    // rfind with position 0 tests for a prefix: the message must start with this text. LoadCommit
    // names the bad form, while ResolveCommit below reports the same input as not found.
    EXPECT_EQ(loaded.error().message().rfind("invalid checkpoint id", 0), 0u);
    auto resolved = ResolveCommit(root_, bad);
    ASSERT_FALSE(resolved.ok());
    EXPECT_NE(resolved.error().message().find("not found"), std::string::npos) << resolved.error().message();
  }
  for (const std::string& badIdea : std::vector<std::string>{"../main", "", "idea-../../x", "main/x"}) {
    SCOPED_TRACE(badIdea);
    EXPECT_FALSE(readRef(root_, badIdea).ok());
    EXPECT_TRUE(writeRef(root_, badIdea, id));
    EXPECT_FALSE(lockRefs(root_, {badIdea}).ok());
    EXPECT_TRUE(appendRefLog(root_, badIdea, id));
    EXPECT_FALSE(loggedHeads(root_, badIdea).ok());
  }
  // Refused idea ids must be stopped before any folder is made, so not even an empty ref-log may
  // exist. The last case turns it round, with a valid idea and a malformed identifier.
  EXPECT_FALSE(fs::exists(storePath("ref-log")));
  EXPECT_TRUE(writeRef(root_, "main", "sha256:../../x"));
  EXPECT_FALSE(fs::exists(storePath("refs/main")));
}

TEST_F(RefsTest, ResolvesIdentifiersAndPrefixes) {
  // Ids are fixed by content: pick the first two notes whose digests share two leading digits.
  std::map<std::string, std::string> byPrefix;
  // Characters 7 and 8 are the first two digits after "sha256:". Two hex digits allow 256 values,
  // so the search ends by the 257th note at the latest. emplace keeps the earlier message on a
  // clash, which gives both notes of the pair.
  std::string a, b;
  for (int i = 0; a.empty(); ++i) {
    Commit c;
    c.CreatedAt = "2026-05-11T09:30:00Z";
    c.Message = "note " + std::to_string(i);
    c.ProjectRoot = "project";
    c.ID = commitID(c).value();
    auto [it, fresh] = byPrefix.emplace(c.ID.substr(7, 2), c.Message);
    if (!fresh) {
      a = storeCommitMessage(it->second);
      b = storeCommitMessage(c.Message);
    }
  }
  storeCommitMessage("unrelated");

  auto ambiguous = ResolveCommit(root_, a.substr(7, 2));
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().message(), "checkpoint prefix \"" + a.substr(7, 2) + "\" is ambiguous");

  // Counts the leading digits a and b share, starting from the two known to match. With digests
  // beginning 3fa and 3fc, common stays 2 and the three digits "3fa" pick out a.
  size_t common = 2;
  while (a[7 + common] == b[7 + common]) ++common;
  auto unique = ResolveCommit(root_, a.substr(7, common + 1));
  ASSERT_TRUE(unique.ok()) << unique.error().message();
  EXPECT_EQ(unique->ID, a);

  std::string upper = a.substr(7, 12);
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  // If the twelve digits hold no letters, upper-casing changes nothing and the lookup would
  // succeed, so the check is skipped.
  if (upper != a.substr(7, 12)) {
    auto none = ResolveCommit(root_, upper);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(),
              "checkpoint \"" + upper + "\" not found; did you mean \"" + a.substr(7, 12) + "\"?");
    // Only a form that names one checkpoint is offered.
    std::string upperShared = a.substr(7, 2);
    for (auto& c : upperShared) c = static_cast<char>(toupper(c));
    if (upperShared != a.substr(7, 2)) {
      EXPECT_EQ(ResolveCommit(root_, upperShared).error().message(), "checkpoint \"" + upperShared + "\" not found");
    }
  }

  EXPECT_EQ(ResolveCommit(root_, a).value().ID, a);
  EXPECT_EQ(ResolveCommit(root_, a.substr(7)).value().ID, a);
  auto missing = ResolveCommit(root_, fakeID('9'));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));

  // Must run before main gets its ref: "latest" falls to main, which has no checkpoint yet
  // although records are stored. Once the ref names b, "" and "current" lead there too.
  auto latest = ResolveCommit(root_, "latest");
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().message(), "idea \"main\" has no checkpoints");
  ASSERT_FALSE(writeRef(root_, "main", b));
  EXPECT_EQ(ResolveCommit(root_, "").value().ID, b);
  EXPECT_EQ(ResolveCommit(root_, "current").value().ID, b);
}

TEST_F(RefsTest, ResolvesIdeasByIdAndName) {
  writeFile(storePath("ideas.json"),
            R"({"current":"main","ideas":[{"id":"main","name":"Main"},{"id":"idea-0123456789abcdef","name":"Chorus"}]})");
  // The idea is known from ideas.json but has no ref, so the error speaks of an idea without
  // checkpoints, not of an unknown reference.
  auto empty = ResolveCommit(root_, "Chorus");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "idea \"Chorus\" has no checkpoints");
  std::string id = storeCommit("chorus");
  ASSERT_FALSE(writeRef(root_, "idea-0123456789abcdef", id));
  EXPECT_EQ(ResolveCommit(root_, "Chorus").value().ID, id);
  EXPECT_EQ(ResolveCommit(root_, "idea-0123456789abcdef").value().ID, id);
  // main is the current idea but has no ref of its own; it must fail rather than borrow the other
  // idea's checkpoint.
  EXPECT_FALSE(ResolveCommit(root_, "main").ok());
}

TEST_F(RefsTest, LoadCommitRefusesEmptyAndReportsMissing) {
  // LoadCommit needs a real identifier, so "" is an error here, while ResolveCommit takes "" as a
  // request for the newest checkpoint.
  auto empty = LoadCommit(root_, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "commit id is empty");
  auto missing = LoadCommit(root_, fakeID('7'));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(base::kNotFound));
}

TEST_F(RefsTest, RecoversLostRefFromNewestLoadableLogEntry) {
  writeFile(storePath("ideas.json"),
            R"({"current":"main","ideas":[{"id":"main","name":"Main"},{"id":"idea-0123456789abcdef","name":"B"}]})");
  std::string older = storeCommit("older");
  std::string newer = storeCommit("newer");
  ASSERT_FALSE(writeRef(root_, "main", older));
  ASSERT_FALSE(writeRef(root_, "main", newer));
  // The newest logged head has no record: it is passed over.
  ASSERT_FALSE(appendRefLog(root_, "main", fakeID('8')));
  ASSERT_FALSE(writeRef(root_, "idea-0123456789abcdef", older));

  // The log of main now reads older, newer, then the id without a record. Recovery has to step
  // back over the last one and settle on newer.
  fs::remove(storePath("refs/main"));
  ASSERT_FALSE(recoverLostRefs(root_));
  EXPECT_EQ(readRef(root_, "main").value(), newer);
  // A ref that names a checkpoint is never changed by recovery.
  EXPECT_EQ(readRef(root_, "idea-0123456789abcdef").value(), older);

  ASSERT_FALSE(writeRef(root_, "main", older));
  ASSERT_FALSE(recoverLostRefs(root_));
  EXPECT_EQ(readRef(root_, "main").value(), older);
}

// The two threads name the same refs in opposite orders, one with a duplicate. Sorting makes both
// take "idea-…" before "main", and dropping the duplicate keeps a thread from waiting on itself.
// Each turn frees its locks when the result leaves scope. A broken order would show as a hang, not
// a failed check.
TEST_F(RefsTest, OppositeLockOrdersDoNotDeadlock) {
  const std::vector<std::string> forward{"main", "idea-0123456789abcdef"};
  const std::vector<std::string> backward{"idea-0123456789abcdef", "main", "main"};
  auto worker = [&](const std::vector<std::string>& ids) {
    for (int i = 0; i < 50; ++i) {
      auto locks = lockRefs(root_, ids);
      ASSERT_TRUE(locks.ok());
    }
  };
  std::thread one(worker, forward);
  std::thread two(worker, backward);
  one.join();
  two.join();
  EXPECT_TRUE(fs::is_directory(storePath("tmp/ref-locks")));
  // Lock files are named by the SHA-256 of the idea id and stay on disk after release.
  EXPECT_TRUE(fs::exists(storePath("tmp/ref-locks/" + base::sha256Hex("main") + ".lock")));
}

}  // namespace
}  // namespace store
