/*
 * Builds small project folders on disk, scans them and compares the outcome with exact lists of
 * files, folders, documents and notices. A status scan goes through statusScan(), a checkpoint
 * scan through scan(), and some cases run both on one folder to show where they agree and where
 * they differ. Most expected lists are compared whole, so a change in sort order or in the wording
 * of a notice fails a case just as a missing file does. The path rules and the number of hash
 * workers are checked directly, without a scan.
 */
#include "internal/store/scan/project_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/cpu.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/sample_policy.h"
#include "internal/store/scan/snapshot_files.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/own_process.h"
#include "internal/testing/permission_bound.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using scan_testing::ScanFixture;

class ProjectScanTest : public ScanFixture {
 protected:
  // A failed scan is recorded as a test failure and gives back an empty project, so the case
  // carries on to its comparisons without touching the value of a failed result.
  scannedProject statusScan() {
    auto r = scanStatus(root_);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : scannedProject{};
  }
  // Keeps the order in which the scan lists its files, so comparing the result also checks that
  // order.
  static std::vector<std::string> filePaths(const scannedProject& s) {
    std::vector<std::string> out;
    for (const auto& f : s.files) out.push_back(f.Path);
    return out;
  }
};

TEST_F(ProjectScanTest, IgnoreRules) {
  // Store and library names match in any letter case, ".tamsel" at any depth but "pelmo" only as
  // the first path element. A path below such a folder is ignored along with the folder.
  for (std::string p : {".tamsel/x", ".TAMSEL", "pelmo/objects/a", "PELMO", "a/.DS_Store", "Thumbs.db", "a.tmp",
                        "x.crash", "Cache.NoSync", "a/b.nosync", "Sub/.tamsel/x", "Sub/.Tamsel", "a/b/.TAMSEL/c/d",
                        "desktop.ini", "Samples/desktop.ini"}) {
    EXPECT_TRUE(shouldIgnore(p)) << p;
  }
  // Near misses that must be saved: "pelmo" below the top level, names that merely contain
  // ".tamsel", and system names in another letter case. "desktop.ini/take.wav" shows that the file
  // manager rule looks at the last element, not at a folder of that name.
  for (std::string p : {"Sub/pelmo/x.wav", "Sub/x.tamsel", "Sub/.tamsel2/x", "Thumbs.DB", "a.TMP", ".ds_store",
                        "desktop.ini.wav", "desktop.ini/take.wav"}) {
    EXPECT_FALSE(shouldIgnore(p)) << p;
  }
}

TEST_F(ProjectScanTest, WalkSavesWhatItShouldAndExplainsTheRest) {
  write("Sub/pelmo/x.wav", "x");
  write("Sub/.tamsel/x", "x");
  write("Thumbs.DB", "t");
  write("a.TMP", "t");
  write("Cache.NoSync", "c");
  write(".DS_Store", "d");
  write("Samples/loop.wav", "loop");
  // A relative link target is resolved from the folder that holds the link, so this one leads to
  // the sample inside the project and "nowhere.wav" below leads to nothing.
  ASSERT_EQ(symlink("Samples/loop.wav", projectPath("Loop.wav").c_str()), 0);
  ASSERT_EQ(symlink("Samples", projectPath("Linked Samples").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.wav", projectPath("Dangling.wav").c_str()), 0);
  testing_support::writeFile(path("Outside/take.wav"), "o");
  ASSERT_EQ(symlink(path("Outside").c_str(), projectPath("Outside Folder").c_str()), 0);
  ASSERT_EQ(symlink(path("Outside/take.wav").c_str(), projectPath("Outside Take.wav").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, and none comes here, so the scan has
  // to tell it apart by its type before reading it.
  ASSERT_EQ(mkfifo(projectPath("pipe").c_str(), 0600), 0);

  scannedProject s = statusScan();
  // The order is by bytes, which puts capitals before small letters: "Thumbs.DB" comes before
  // "a.TMP". The link to a file inside the project is listed as a file of its own.
  EXPECT_EQ(filePaths(s),
            (std::vector<std::string>{"Loop.wav", "Samples/loop.wav", "Sub/pelmo/x.wav", "Thumbs.DB", "a.TMP"}));
  // The linked file gets the id of the content it leads to, not of the link's target path.
  EXPECT_EQ(s.files[0].Blob, base::objectId("loop"));
  // Each link that is left out gets a notice with its own reason. "Cache.NoSync" and ".DS_Store"
  // are left out without one.
  EXPECT_EQ(s.notices, (std::vector<std::string>{
                           "Dangling.wav is a link that does not lead to a file, so it is not saved in checkpoints.",
                           "Linked Samples is a link to another folder in this project, so it is not saved twice. "
                           "Samples your set uses through it are saved from the folder it leads to.",
                           "Outside Folder is a link to a folder elsewhere, so the folder is not saved in checkpoints. "
                           "Samples your set uses from it are bundled into Samples/Collected.",
                           "Outside Take.wav is a link to a file elsewhere, so it is not saved in checkpoints. If your "
                           "set uses it as a sample, it is bundled into Samples/Collected.",
                           nestedStoreNotice("Sub/.tamsel"),
                           "pipe is not a regular file (for example a pipe or a device), so it is not saved in "
                           "checkpoints.",
                       }));
  // Linked folders and the nested store are not recorded as folders, while "Sub/pelmo" is an
  // ordinary one.
  std::vector<std::string> dirs;
  for (const auto& d : s.directories) dirs.push_back(d.Path);
  EXPECT_EQ(dirs, (std::vector<std::string>{"Samples", "Sub", "Sub/pelmo"}));
  // The status scan must leave the project as it found it, without creating a store.
  EXPECT_FALSE(fs::exists(projectPath(".tamsel")));
}

TEST_F(ProjectScanTest, LibraryFolderNotices) {
  // Objects of the library and a file manager's own file are expected in this folder, so neither
  // calls for a notice. Only the stray sample written next does.
  write("Pelmo/objects/sha256/ab/cd/x", "object");
  write("Pelmo/.DS_Store", "d");
  EXPECT_TRUE(statusScan().notices.empty());
  write("Pelmo/take.wav", "t");
  EXPECT_EQ(statusScan().notices,
            std::vector<std::string>{"Files in the Pelmo folder are not saved in checkpoints, because Pelmo keeps its "
                                     "snapshot library in a top-level folder with that name. Move them to another "
                                     "folder: Pelmo/take.wav."});
  // Seven stray files now exist, the six written here and "take.wav". The notice names the first
  // five in path order, "0.wav" to "4.wav", and counts the remaining two.
  for (int i = 0; i < 6; ++i) write("Pelmo/more/" + std::to_string(i) + ".wav", "m");
  auto notices = statusScan().notices;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("folder: Pelmo/more/0.wav, Pelmo/more/1.wav, Pelmo/more/2.wav, Pelmo/more/3.wav, "
                            "Pelmo/more/4.wav and 2 more."),
            std::string::npos)
      << notices[0];
}

TEST_F(ProjectScanTest, LibraryNamedFile) {
  // The name is reserved by its path alone, whatever its letter case and even when it is a file,
  // but a file gets different advice from a folder's contents.
  write("PELMO", "not a folder");
  EXPECT_EQ(statusScan().notices,
            std::vector<std::string>{"PELMO is not saved in checkpoints, because Pelmo keeps its snapshot library in a "
                                     "top-level folder with that name. Rename it or move it into another folder."});
}

TEST_F(ProjectScanTest, DocumentsBackupsAndParseErrors) {
  write("Song.als", setPlaying({}));
  write("Broken.als", "<Ableton><unclosed>");
  write("Beat.flp", testing_support::FlpBuilder().build());
  write("Backup/Song [2024-01-01 101010].als", setPlaying({}));

  scannedProject status = statusScan();
  // An Ableton set and an FL Studio project side by side make the source "mixed".
  EXPECT_EQ(status.sourceDAW, "mixed");
  std::vector<std::string> docs;
  for (const auto& d : status.projectDocuments) docs.push_back(d.Path);
  EXPECT_EQ(docs, (std::vector<std::string>{"Beat.flp", "Broken.als", "Song.als"}));
  for (const auto& f : status.files) EXPECT_NE(f.Path.rfind("Backup/", 0), 0u) << "status passes over backups";
  // A document that cannot be parsed does not fail the scan. It stays in the document list and
  // adds one error that starts with its path.
  ASSERT_EQ(status.parseErrors.size(), 1u);
  EXPECT_EQ(status.parseErrors[0].rfind("Broken.als: ", 0), 0u);

  auto saved = scan(root_);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  std::vector<std::string> paths = filePaths(*saved);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Backup/Song [2024-01-01 101010].als"), paths.end());
  ASSERT_EQ(saved->abletonSets.size(), 2u);  // the backup is a file, not a document
  // Sets are listed in path order without the FL Studio project, so "Broken.als" is first here but
  // second, after "Beat.flp", in projectDocuments below.
  EXPECT_EQ(saved->abletonSets[0].Path, "Broken.als");
  EXPECT_FALSE(saved->abletonSets[0].ParseError.empty());
  EXPECT_TRUE(saved->abletonSets[0].Manifest.empty());
  EXPECT_FALSE(saved->abletonSets[1].Manifest.empty());
  EXPECT_EQ(saved->projectDocuments[1].ParseError, saved->abletonSets[0].ParseError);
  // One unreadable set does not keep the session from being stored.
  EXPECT_FALSE(saved->sessionManifest.empty());
  // Every saved file, the backup set included, is in the library.
  for (const auto& f : saved->files) EXPECT_TRUE(fs::exists(objectPath(root_, f.Blob))) << f.Path;
}

// A damaged FL Studio project is saved as it is, and both the save and the status say what mends it.
TEST_F(ProjectScanTest, ADamagedFLStudioProjectIsSavedWithAWord) {
  const std::string whole = testing_support::FlpBuilder().textEvent(194, "Beat").build();
  // Dropping the last two bytes makes the event data end too early, while the start of the file
  // stays intact.
  write("Beat.flp", whole.substr(0, whole.size() - 2));
  scannedProject status = statusScan();
  // A status reports the damage among its parse errors, whereas the save below puts it in a notice
  // that also says what still works.
  EXPECT_EQ(status.parseErrors,
            std::vector<std::string>{
                "Beat.flp: truncated FL Studio event data; open it in FL Studio and save it again"});
  auto saved = scan(root_);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(filePaths(*saved), std::vector<std::string>{"Beat.flp"});
  EXPECT_EQ(saved->notices,
            std::vector<std::string>{"Beat.flp could not be read (truncated FL Studio event data): it is saved as it "
                                     "is, but Pelmo cannot list its changes or convert it. Open it in FL Studio and "
                                     "save it again."});
}

// A name that is not UTF-8 is never recorded under another name: it is left out, with a notice
// that shows its bytes, by a save and by a status alike.
TEST_F(ProjectScanTest, NameThatIsNotUTF8IsLeftOutWithANotice) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The unreadable folder name gets a single
  // notice, and the file inside it gets none of its own.
  write("take\xff.wav", "t");
  write("Bad \xfe\xfe/inner.wav", "i");
  write("ok.wav", "o");
  const std::vector<std::string> notices = {
      R"("Bad \xfe\xfe" is not saved in checkpoints, because its name is not valid UTF-8 text. Rename it to save it.)",
      R"("take\xff.wav" is not saved in checkpoints, because its name is not valid UTF-8 text. Rename it to save it.)",
  };
  // The first round is a status scan and the second a save, and both must give the same files and
  // notices.
  for (bool storing : {false, true}) {
    auto s = scanWithOptions(root_, storing, !storing);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(filePaths(*s), std::vector<std::string>{"ok.wav"}) << storing;
    EXPECT_TRUE(s->directories.empty()) << storing;
    EXPECT_EQ(s->notices, notices) << storing;
  }
}

// Two names that differ only in Unicode form would be two entries with one path: a save is
// refused with the collision message, a status shows it as a notice and lists the name once.
TEST_F(ProjectScanTest, NamesInTwoUnicodeFormsAreRefused) {
  const std::string composed = "Caf\xc3\xa9";     // NFC
  const std::string decomposed = "Cafe\xcc\x81";  // NFD, sorts first
  struct Case {
    std::string first;
    std::string second;
    bool secondIsFolder;
  };
  // In the first case two files clash. In the second a file clashes with a folder that is known
  // only through the file inside it.
  const Case cases[] = {
      {decomposed + ".wav", composed + ".wav", false},
      {"Sub/" + decomposed, "Sub/" + composed, true},
  };
  for (const Case& c : cases) {
    // The save of the previous case may have left a store behind, so each case starts from an
    // empty folder.
    fs::remove_all(root_);
    fs::create_directories(root_);
    write(c.first, "one");
    write(c.second + (c.secondIsFolder ? "/x.wav" : ""), "two");
    // The expected text comes from the error type itself, so the check below makes sure it took
    // the wording for Unicode forms and not the one for capitalization.
    const std::string message = PathCollisionError{c.first, c.second, c.secondIsFolder}.Error();
    EXPECT_NE(message.find("are the same name written in two Unicode forms"), std::string::npos) << message;

    auto saved = scan(root_);
    ASSERT_FALSE(saved.ok()) << c.second;
    EXPECT_EQ(saved.error().message(), message);
    scannedProject status = statusScan();
    EXPECT_EQ(status.notices, std::vector<std::string>{message});
    // The entry that sorts first is kept and recorded in composed form, although its name on disk
    // is decomposed. Nothing of the second entry is listed, not even "x.wav" in the clashing
    // folder.
    EXPECT_EQ(filePaths(status), std::vector<std::string>{base::nfc(c.first)});
  }
}

// The scans run where permissions bind (tests run as root, whom they would not stop).
TEST_F(ProjectScanTest, UnreadableFolder) {
  // A fresh start: a thread of an earlier case (a folder watcher) could hold a lock across the fork.
  if (!testing_support::runsInOwnProcess()) return;
  write("Locked/a.wav", "a");
  write("b.wav", "b");
  ASSERT_EQ(chmod(projectPath("Locked").c_str(), 0), 0);
  // Both outcomes come back as text, one result per line, and are compared after the bound run has
  // ended.
  auto lines = testing_support::runBoundByPermissions([&]() -> std::string {
    auto status = scanStatus(root_);
    if (!status.ok()) return "status failed: " + status.error().message() + "\n";
    std::string out;
    for (const std::string& path : filePaths(*status)) out += "status: " + path + "\n";
    return out + (scan(root_).ok() ? "saved\n" : "save failed\n");
  });
  // The permissions are restored before any assertion can end the case early, so that the folder
  // can be removed afterwards.
  chmod(projectPath("Locked").c_str(), 0755);
  ASSERT_TRUE(lines.has_value());
  // The status passes over the locked folder and still lists "b.wav", while the save fails as a
  // whole rather than leave files out.
  EXPECT_EQ(*lines, (std::vector<std::string>{"status: b.wav", "save failed"}));
}

TEST_F(ProjectScanTest, HashWorkers) {
  // Fixing the processor count at eight makes the numbers independent of the computer that runs
  // the test. With true, ten give four workers and two give two, and zero gives none. With false,
  // ten give a single worker.
  base::ScopedCpuCount eight(8);
  EXPECT_EQ(snapshotHashWorkers(10, false), 1);
  EXPECT_EQ(snapshotHashWorkers(10, true), 4);
  EXPECT_EQ(snapshotHashWorkers(2, true), 2);
  EXPECT_EQ(snapshotHashWorkers(0, true), 0);
}

}  // namespace
}  // namespace store
