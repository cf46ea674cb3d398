/*
 * Builds real store folders under a temporary root, runs loadLocalCloudConnection on them and
 * compares what it reports. A case passes when found, the project identifier and the text agree
 * with its Expected entry, and the store root is checked beside them. The tables rest on one
 * distinction: a store that certainly holds no link is found with an empty remote, while one that
 * cannot be read is not found. Table cases share one root within a test, so their loops clear the
 * folders before each setup.
 */
#include "plugin/cloud/LocalCloudConnection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>

namespace {

// The truncated case drops the last nine characters, which cuts inside the linkedAt time. The
// projectId before it is still complete, so that case shows that a partly readable record is
// refused as a whole.
const char* const goodRemote =
    R"({"projectId":"p1","ownerUsername":"ann","projectSlug":"song","projectName":"Song",)"
    R"("projectUrl":"https://pelmo.example/ann/song","visibility":"private","linkedAt":"2026-01-02T03:04:05Z"})";

// Generated store folders: a main project "Song" and an idea folder "Song - Dub" beside it.
class LocalCloudConnectionTest : public ::testing::Test {
 public:  // the case tables below set folders up through these
  // HOME is moved below the temporary root, so a path starting with "~" resolves inside the test's
  // own tree and not in the real home folder.
  void SetUp() override {
    ASSERT_TRUE(root.createDirectory());
    ASSERT_TRUE(home().createDirectory());
    ::setenv("HOME", home().getFullPathName().toRawUTF8(), 1);
  }
  void TearDown() override { root.deleteRecursively(); }

  juce::File home() const { return root.getChildFile("home"); }
  juce::File song() const { return root.getChildFile("Music/Song"); }
  juce::File dub() const { return root.getChildFile("Music/Song - Dub"); }

  // Creating the parent here is what brings a .tamsel folder into being. A failed ASSERT leaves
  // only this helper and not the test that called it.
  void write(const juce::File& file, const juce::String& text) {
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
  }
  // Takes a length because some contents hold a NUL or invalid UTF-8, which would not survive the
  // trip through a juce::String.
  void writeBytes(const juce::File& file, const void* data, size_t size) {
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(data, size));
  }
  // The target need not exist, which is how the dangling link is made.
  void link(const juce::File& target, const juce::File& at) {
    ASSERT_TRUE(at.getParentDirectory().createDirectory());
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
  }
  // An idea folder whose repository.json points at the main project's store.
  void makeIdeaFolder(const char* storeRoot = "../../Song/.tamsel") {
    // A relative store root is resolved from the folder that holds repository.json: from "Song -
    // Dub/.tamsel", two steps up lead to "Music", and "Song/.tamsel" is then the main project's
    // store.
    write(dub().getChildFile(".tamsel/repository.json"),
          juce::String(R"({"storeRoot":")") + storeRoot + R"(","lineageId":"l1"})");
  }

  // This only picks an unused name; SetUp creates the folder.
  juce::File root = juce::File::createTempFile("local-cloud");
};

struct Expected {
  bool found;
  const char* projectId;
  const char* text;  // "" empty, "missing", or "file" for the whole remote.json
};

void check(const CorvalenLocalCloudConnection& connection, const Expected& expected, const juce::String& file) {
  EXPECT_EQ(connection.found, expected.found);
  EXPECT_EQ(connection.remote.projectId, expected.projectId);
  // "file" is a marker for the caller's copy of the contents. The comparison is exact, so a reader
  // that trimmed or reformatted remote.json would fail.
  const juce::String text = juce::String(expected.text) == "file" ? file : juce::String(expected.text);
  EXPECT_EQ(connection.text, text);
}

TEST_F(LocalCloudConnectionTest, RemoteJsonVariants) {
  struct Case {
    const char* name;
    std::function<void(LocalCloudConnectionTest&, const juce::File&)> setUp;  // given song's remote.json
    Expected expected;
  };
  // Only the absence of remote.json, with or without a store folder, is a certain "no link".
  // Anything that sits at that path but yields no project identifier is not found, so that the
  // helper gets asked.
  const Case cases[] = {
      {"good", [](auto& t, const auto& f) { t.write(f, goodRemote); }, {true, "p1", "file"}},
      {"short keys", [](auto& t, const auto& f) { t.write(f, R"({"id":"p2","slug":"s","name":"N"})"); },
       {true, "p2", "file"}},
      {"no remote.json", [](auto&, const auto& f) { ASSERT_TRUE(f.getParentDirectory().createDirectory()); },
       {true, "", "missing"}},
      {"no store folder", [](auto&, const auto&) {}, {true, "", "missing"}},
      {"empty project id", [](auto& t, const auto& f) { t.write(f, R"({"projectId":"","ownerUsername":"ann"})"); },
       {false, "", "missing"}},
      {"truncated", [](auto& t, const auto& f) { t.write(f, juce::String(goodRemote).dropLastCharacters(9)); },
       {false, "", "missing"}},
      {"empty file", [](auto& t, const auto& f) { t.write(f, ""); }, {false, "", "missing"}},
      {"not an object", [](auto& t, const auto& f) { t.write(f, R"(["p1"])"); }, {false, "", "missing"}},
      {"wrong types", [](auto& t, const auto& f) { t.write(f, R"({"projectId":{"id":"p1"},"id":null})"); },
       {false, "", "missing"}},
      {"not UTF-8",
       [](auto& t, const auto& f) {
         // The byte 0xff cannot occur in valid UTF-8, though the JSON around it is well formed.
         const char bytes[] = "{\"projectId\":\"p\xff\"}";
         // One is taken off for the terminator that the compiler adds to the literal.
         t.writeBytes(f, bytes, sizeof bytes - 1);
       },
       {false, "", "missing"}},
      {"holds a NUL",
       [](auto& t, const auto& f) {
         // Up to the NUL this is a complete record with the identifier p1, so a reader that
         // stopped there would wrongly report a link. The length comes from sizeof, which counts
         // past the NUL where strlen would not.
         const char bytes[] = "{\"projectId\":\"p1\"}\0tail";
         t.writeBytes(f, bytes, sizeof bytes - 1);
       },
       {false, "", "missing"}},
      {"over the size cap",
       [](auto& t, const auto& f) {
         // The padding alone is 1048576 characters and the JSON is well formed, so size is the
         // only ground for refusing it.
         t.write(f, R"({"projectId":"p1","pad":")" + juce::String::repeatedString("x", 1024 * 1024) + "\"}");
       },
       {false, "", "missing"}},
      {"nested past any record",
       [](auto& t, const auto& f) {
         // The brackets balance, and their 400000 characters are well below the size used in the
         // case above, so depth is what is tested. A parser that calls itself for each bracket
         // could run out of stack here.
         t.write(f, R"({"projectId":"p1","deep":)" + juce::String::repeatedString("[", 200000) +
                        juce::String::repeatedString("]", 200000) + "}");
       },
       {false, "", "missing"}},
      {"a folder", [](auto&, const auto& f) { ASSERT_TRUE(f.createDirectory()); }, {false, "", "missing"}},
      {"a link to a good file elsewhere",
       [](auto& t, const auto& f) {
         // The target is a good record, so a reader that followed the link would find p1. The
         // refusal comes from the link itself.
         const auto elsewhere = t.root.getChildFile("elsewhere.json");
         t.write(elsewhere, goodRemote);
         t.link(elsewhere, f);
       },
       {false, "", "missing"}},
      {"a dangling link", [](auto& t, const auto& f) { t.link(t.root.getChildFile("gone.json"), f); },
       {false, "", "missing"}},
      {"a pipe",
       [](auto&, const auto& f) {
         ASSERT_TRUE(f.getParentDirectory().createDirectory());
         // Opening a pipe for reading normally waits until a writer appears, and none does here.
         ASSERT_EQ(::mkfifo(f.getFullPathName().toRawUTF8(), 0600), 0);
       },
       {false, "", "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left, which may be a folder, a link or a pipe in place of
    // remote.json.
    song().deleteRecursively();
    ASSERT_TRUE(song().createDirectory());
    const auto remote = song().getChildFile(".tamsel/remote.json");
    c.setUp(*this, remote);
    // Run apart so a read that blocks (the pipe) fails the case instead of hanging the suite.
    auto loading = std::async(std::launch::async, [&] { return loadLocalCloudConnection(song().getFullPathName()); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A reader stuck on the pipe: a writer that opens and closes it lets the read end.
      ::close(::open(remote.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
      // The reader has to finish before FAIL leaves the test, because a future from std::async
      // waits for its thread when destroyed and would hang there instead.
      loading.wait();
      FAIL() << "the read blocked";
    }
    const auto connection = loading.get();
    const bool wholeFile = juce::String(c.expected.text) == "file";  // never read the pipe here
    check(connection, c.expected, wholeFile ? remote.loadFileAsString() : juce::String());
    // Holds for the failing cases too, since the store root is settled before remote.json is read.
    EXPECT_EQ(connection.storeRoot, song().getChildFile(".tamsel").getFullPathName());
  }

  song().deleteRecursively();
  write(song().getChildFile(".tamsel/remote.json"), goodRemote);
  // The blank in front would fail the check for a leading "/", so this passes only because the
  // path is trimmed first.
  const auto connection = loadLocalCloudConnection(" " + song().getFullPathName() + "\n");
  EXPECT_EQ(connection.remote.ownerUsername, "ann");
  EXPECT_EQ(connection.remote.projectSlug, "song");
  EXPECT_EQ(connection.remote.projectName, "Song");
  EXPECT_EQ(connection.remote.projectUrl, "https://pelmo.example/ann/song");
  EXPECT_EQ(connection.remote.visibility, "private");
}

TEST_F(LocalCloudConnectionTest, UnusableFolders) {
  write(song().getChildFile(".tamsel/remote.json"), goodRemote);
  write(root.getChildFile("a file"), "x");
  // The first four stop at the check for a leading "/" or "~". The last two pass it and stop
  // because they name nothing or a plain file.
  const juce::String folders[] = {
      "", "   ", "Music/Song", "./Music/Song", root.getChildFile("nowhere").getFullPathName(),
      root.getChildFile("a file").getFullPathName(),
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const auto connection = loadLocalCloudConnection(folder);
    // The text is empty and not "missing", because no store was chosen to look in.
    check(connection, {false, "", ""}, {});
    EXPECT_TRUE(connection.storeRoot.isEmpty());
  }
}

TEST_F(LocalCloudConnectionTest, HomeFolderShorthand) {
  const auto project = home().getChildFile("Song");
  write(project.getChildFile(".tamsel/remote.json"), goodRemote);
  const auto connection = loadLocalCloudConnection("~/Song");
  check(connection, {true, "p1", "file"}, goodRemote);
  EXPECT_EQ(connection.storeRoot, project.getChildFile(".tamsel").getFullPathName());
}

// An idea folder reads the main project's remote.json through its repository.json.
TEST_F(LocalCloudConnectionTest, IdeaFolders) {
  const auto mainStore = song().getChildFile(".tamsel");
  // storeRootIsMain tells whether the reader got as far as choosing a store. It can be true while
  // found is false, as when the main store is gone.
  struct Case {
    const char* name;
    std::function<void(LocalCloudConnectionTest&)> setUp;
    Expected expected;
    bool storeRootIsMain;
  };
  const Case cases[] = {
      {"linked main",
       [](auto& t) {
         t.makeIdeaFolder();
         t.write(t.song().getChildFile(".tamsel/remote.json"), goodRemote);
       },
       {true, "p1", "file"}, true},
      {"absolute store root",
       [](auto& t) {
         // The pointer belongs to a temporary string that lives until the call returns, which is
         // long enough because the text is written out inside it.
         t.makeIdeaFolder(t.song().getChildFile(".tamsel").getFullPathName().toRawUTF8());
         t.write(t.song().getChildFile(".tamsel/remote.json"), goodRemote);
       },
       {true, "p1", "file"}, true},
      {"main store without link",
       [](auto& t) {
         t.makeIdeaFolder();
         // The store folder exists but is empty, and that alone makes this a certain "no link";
         // without the folder, the next case is not found.
         ASSERT_TRUE(t.song().getChildFile(".tamsel").createDirectory());
       },
       {true, "", "missing"}, true},
      // The main store is gone (moved, or on a drive that is not mounted): the helper must say.
      {"main store missing", [](auto& t) { t.makeIdeaFolder(); }, {false, "", "missing"}, true},
      {"main store is a link",
       [](auto& t) {
         t.makeIdeaFolder();
         const auto real = t.root.getChildFile("real-store");
         // A good record waits behind the link, so following it would report p1.
         t.write(real.getChildFile("remote.json"), goodRemote);
         t.link(real, t.song().getChildFile(".tamsel"));
       },
       {false, "", "missing"}, true},
      {"repository.json corrupt",
       [](auto& t) {
         // The main project has a good link, but a broken repository.json cannot say where the
         // store lies. The reader must stop there and not treat the idea folder as its own store.
         t.write(t.dub().getChildFile(".tamsel/repository.json"), R"({"storeRoot":"../../So)");
         t.write(t.song().getChildFile(".tamsel/remote.json"), goodRemote);
       },
       {false, "", ""}, false},
      {"repository.json not an object",
       [](auto& t) { t.write(t.dub().getChildFile(".tamsel/repository.json"), R"("../../Song/.tamsel")"); },
       {false, "", ""}, false},
      {"repository.json a folder",
       [](auto& t) { ASSERT_TRUE(t.dub().getChildFile(".tamsel/repository.json").createDirectory()); },
       {false, "", ""}, false},
      {"own store folder is a link",
       [](auto& t) {
         t.write(t.song().getChildFile(".tamsel/remote.json"), goodRemote);
         ASSERT_TRUE(t.dub().createDirectory());
         // Followed, this link would reach the main project's good record. It is refused before
         // any store file is read, which is why the store root stays empty.
         t.link(t.song().getChildFile(".tamsel"), t.dub().getChildFile(".tamsel"));
       },
       {false, "", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root.getChildFile("Music").deleteRecursively();
    // This folder lies outside Music, so clearing Music alone would leave it behind.
    root.getChildFile("real-store").deleteRecursively();
    c.setUp(*this);
    const auto connection = loadLocalCloudConnection(dub().getFullPathName());
    // The record is passed for all cases, but check uses it only where the expected text is
    // "file".
    check(connection, c.expected, goodRemote);
    if (c.storeRootIsMain) {
      EXPECT_EQ(juce::File(connection.storeRoot), mainStore) << connection.storeRoot;
    } else {
      EXPECT_TRUE(connection.storeRoot.isEmpty());
    }
  }
}

}  // namespace
