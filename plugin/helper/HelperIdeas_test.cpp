#include "plugin/helper/HelperIdeas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "plugin/web/WebOverlayQueue.h"

namespace {

juce::String describe(const juce::Array<CorvalenIdea>& ideas) {
  juce::StringArray parts;
  for (const auto& idea : ideas) parts.add(idea.id + (idea.current ? "*" : "") + "@" + idea.projectRoot);
  return parts.joinIntoString(" ");
}

// A folder holding a main project "Song" and, beside it, an alternate idea's folder.
class IdeasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.createDirectory());
    ASSERT_TRUE(song.getChildFile(".tamsel").createDirectory());
    ASSERT_TRUE(alternate.getChildFile(".tamsel").createDirectory());
  }
  void TearDown() override { root.deleteRecursively(); }

  static void write(const juce::File& file, const juce::String& text) {
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
  }

  // The alternate's repository points back at the main project's store.
  void linkAlternate() { write(alternate.getChildFile(".tamsel/repository.json"), R"({"storeRoot":"../../Song/.tamsel"})"); }

  void writeIdeas(const juce::String& current) {
    write(song.getChildFile(".tamsel/ideas.json"),
          R"({"current":")" + current + R"(","ideas":[{"id":"main","name":"Main"},)" +
              R"({"id":"idea-0123456789abcdef","name":"Idea","projectRoot":")" + alternate.getFullPathName() + R"("},)" +
              R"({"id":"","name":"broken"},"junk",)" +
              R"({"id":"idea-fedcba9876543210","name":"Elsewhere","current":true}]})");
  }

  juce::File root = juce::File::createTempFile("ideas");
  juce::File song = root.getChildFile("Song");
  juce::File alternate = root.getChildFile("Song - Idea Project");
};

TEST_F(IdeasTest, ParseIdeaAndMainIdea) {
  EXPECT_EQ(describe({parseIdea(nullptr)}), "@");
  const auto reply = juce::JSON::parse(R"({"id":" idea-1 ","name":"Verse","projectRoot":"/x","current":1})");
  const auto idea = parseIdea(reply.getDynamicObject());
  EXPECT_EQ(idea.id, " idea-1 ") << "nothing is trimmed";
  EXPECT_EQ(idea.name, "Verse");
  EXPECT_FALSE(idea.current) << "only JSON true is current";
  const auto main = mainIdea();
  EXPECT_EQ(describe({main}), "main*@");
  EXPECT_EQ(main.name, "Main");
}

TEST_F(IdeasTest, SameFolderPath) {
  const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
  const auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();
  struct Case {
    juce::String first, second;
    bool same;
  };
  const Case cases[] = {
      {"/a/Song", " /a/Song/ ", true},
      {"/a/Song", "/a/song", false},
      {"~/Song", home + "/Song", true},
      {"Song", cwd + "/Song", true},
      {"", "", false},
      {"  ", "/a", false},
      {"/a/Song", "/a/Song - Idea Project", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::sameFolder(c.first, c.second), c.same) << c.first << " | " << c.second;
}

TEST_F(IdeasTest, StoreFolderFollowsRepositoryFile) {
  const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  struct Case {
    const char* repository;  // nullptr: no file
    juce::File store;
  };
  const Case cases[] = {
      {nullptr, alternate.getChildFile(".tamsel")},
      {R"({"storeRoot":"../../Song/.tamsel"})", song.getChildFile(".tamsel")},
      {R"({"storeRoot":"  ~/Store/.tamsel "})", home.getChildFile("Store/.tamsel")},
      {R"({"storeRoot":"/elsewhere/.tamsel"})", juce::File("/elsewhere/.tamsel")},
      {R"({"storeRoot":""})", alternate.getChildFile(".tamsel")},
      {R"({"lineageId":"x"})", alternate.getChildFile(".tamsel")},
      {R"(["../../Song/.tamsel"])", alternate.getChildFile(".tamsel")},
      {"not json", alternate.getChildFile(".tamsel")},
  };
  const auto file = alternate.getChildFile(".tamsel/repository.json");
  for (const auto& c : cases) {
    file.deleteFile();
    if (c.repository != nullptr) write(file, c.repository);
    EXPECT_EQ(repositoryRootForProject(" " + alternate.getFullPathName() + " ").getFullPathName(),
              c.store.getFullPathName())
        << (c.repository ? c.repository : "none");
  }
  // A folder named like the file is no document.
  file.deleteFile();
  ASSERT_TRUE(file.createDirectory());
  EXPECT_EQ(repositoryRootForProject(alternate.getFullPathName()), alternate.getChildFile(".tamsel"));
}

TEST_F(IdeasTest, MainFolderAndCurrentIdeaRules) {
  juce::Array<CorvalenIdea> ideas{CorvalenIdea{"main", "Main", "", false}, CorvalenIdea{"idea-1", "One", "/a/One", true}};
  fillMainProjectFolder(ideas, juce::File("/a/Song/store"));
  EXPECT_EQ(describe(ideas), "main@ idea-1*@/a/One") << "a store not named .tamsel leaves main without folder";
  fillMainProjectFolder(ideas, juce::File("/a/Song/.tamsel"));
  EXPECT_EQ(describe(ideas), "main@/a/Song idea-1*@/a/One");

  struct Case {
    std::vector<CorvalenIdea> ideas;
    const char* folder;
    const char* expected;
  };
  const Case cases[] = {
      // The folder's idea is already current.
      {{{"main", "", "/a/Song", false}, {"idea-1", "", "/a/One", true}}, "/a/One", "main@/a/Song idea-1*@/a/One"},
      // Main is current but the window shows the alternate's folder.
      {{{"main", "", "/a/Song", true}, {"idea-1", "", "/a/One", false}}, "/a/One", "main@/a/Song idea-1*@/a/One"},
      // Nothing current.
      {{{"main", "", "/a/Song", false}, {"idea-1", "", "/a/One", false}}, "/a/Song", "main*@/a/Song idea-1@/a/One"},
      // An alternate without a folder may be the one shown.
      {{{"main", "", "/a/Song", false}, {"idea-2", "", "", true}}, "/a/Song", "main@/a/Song idea-2*@"},
      // No idea names the folder.
      {{{"main", "", "/a/Song", true}, {"idea-1", "", "/a/One", false}}, "/a/Other", "main*@/a/Song idea-1@/a/One"},
      // Duplicates of the folder's identifier all become current.
      {{{"idea-1", "", "/a/One", false}, {"main", "", "", true}, {"idea-1", "", "", false}}, "/a/One",
       "idea-1*@/a/One main@ idea-1*@"},
  };
  for (const auto& c : cases) {
    juce::Array<CorvalenIdea> list(c.ideas.data(), static_cast<int>(c.ideas.size()));
    normalizeCurrentIdeaForFolder(list, c.folder);
    EXPECT_EQ(describe(list), c.expected) << c.folder;
  }
}

TEST_F(IdeasTest, EndpointErrors) {
  const auto outdated = makeIdeasEndpointError(404);
  EXPECT_FALSE(outdated.ok);
  EXPECT_EQ(outdated.httpStatus, 404);
  EXPECT_EQ(outdated.message, "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo.");
  for (int status : {0, 200, 500}) {
    const auto down = makeIdeasEndpointError(status);
    EXPECT_EQ(down.httpStatus, status);
    EXPECT_EQ(down.message, "Pelmo is unavailable");
  }
}

TEST_F(IdeasTest, LocalFallbackWithoutIdeasFile) {
  const auto blank = loadIdeasFromLocalMetadata("   ");
  EXPECT_FALSE(blank.ok);
  EXPECT_TRUE(blank.message.isEmpty());
  EXPECT_TRUE(blank.projectRoot.isEmpty());
  EXPECT_TRUE(blank.ideas.isEmpty());

  const auto main = loadIdeasFromLocalMetadata(song.getFullPathName() + " ");
  EXPECT_TRUE(main.ok);
  EXPECT_EQ(main.message, "Loaded ideas locally");
  EXPECT_EQ(main.httpStatus, 0);
  EXPECT_EQ(main.projectRoot, song.getFullPathName());
  EXPECT_EQ(describe(main.ideas), "main*@" + song.getFullPathName());

  // An alternate idea's folder whose store has no ideas file cannot be listed.
  linkAlternate();
  const auto lost = loadIdeasFromLocalMetadata(alternate.getFullPathName());
  EXPECT_FALSE(lost.ok);
  EXPECT_TRUE(lost.message.isEmpty());
  EXPECT_EQ(lost.projectRoot, alternate.getFullPathName());
  EXPECT_TRUE(lost.ideas.isEmpty());
}

TEST_F(IdeasTest, LocalFallbackChoosesTheCurrentIdea) {
  linkAlternate();
  const auto main = song.getFullPathName();
  const auto alt = alternate.getFullPathName();
  const auto entries = [&](const char* currentMark) {
    // currentMark: which of main, idea-0123..., idea-fedc... is current, as "m", "a" or "e".
    const juce::String mark(currentMark);
    return juce::String("main") + (mark == "m" ? "*" : "") + "@" + main + " idea-0123456789abcdef" + (mark == "a" ? "*" : "") +
           "@" + alt + " idea-fedcba9876543210" + (mark == "e" ? "*" : "") + "@";
  };
  struct Case {
    const char* ideasCurrent;
    const char* workspaceCurrent;  // nullptr: no workspace file
    juce::String folder;
    juce::String expected;
  };
  const Case cases[] = {
      {"", nullptr, main, entries("m")},
      {"idea-0123456789abcdef", nullptr, alt, entries("a")},
      // The folder's own workspace file wins over the repository's current idea.
      {"main", "idea-0123456789abcdef", alt, entries("a")},
      {"idea-0123456789abcdef", "main", main, entries("m")},
      // An idea living in another folder is replaced by the folder's own.
      {"idea-0123456789abcdef", nullptr, main, entries("m")},
      {"main", " main ", alt, entries("a")},
      // An unknown identifier becomes the folder's idea.
      {"idea-ffffffffffffffff", nullptr, alt, entries("a")},
      // An alternate without a folder stays current.
      {"idea-fedcba9876543210", nullptr, main, entries("e")},
  };
  for (const auto& c : cases) {
    writeIdeas(c.ideasCurrent);
    const auto workspace = (c.folder == main ? song : alternate).getChildFile(".tamsel/workspace.json");
    workspace.deleteFile();
    if (c.workspaceCurrent != nullptr) write(workspace, juce::String(R"({"current":")") + c.workspaceCurrent + "\"}");
    const auto result = loadIdeasFromLocalMetadata(c.folder);
    EXPECT_TRUE(result.ok) << c.ideasCurrent;
    EXPECT_EQ(result.message, "Loaded ideas locally");
    EXPECT_EQ(describe(result.ideas), c.expected) << c.ideasCurrent << " / " << (c.workspaceCurrent ? c.workspaceCurrent : "-");
    workspace.deleteFile();
  }
}

TEST_F(IdeasTest, LocalFallbackAddsMainAndKeepsStoresElsewhere) {
  const auto other = root.getChildFile("Store");
  write(song.getChildFile(".tamsel/repository.json"), R"({"storeRoot":")" + other.getFullPathName() + R"("})");
  write(other.getChildFile("ideas.json"),
        R"({"ideas":[{"id":"idea-1","name":"One","projectRoot":")" + root.getChildFile("One").getFullPathName() +
            R"("},{"id":"idea-1","name":"Again"}]})");
  const auto result = loadIdeasFromLocalMetadata(song.getFullPathName());
  ASSERT_TRUE(result.ok);
  // Main goes in front; a store not named .tamsel gives it no folder; duplicates are kept.
  EXPECT_EQ(describe(result.ideas), "main*@ idea-1@" + root.getChildFile("One").getFullPathName() + " idea-1@");

  // An unreadable ideas file in a store elsewhere is no list; a case-only difference of the own
  // .tamsel still counts as the own store.
  other.getChildFile("ideas.json").replaceWithText("{broken");
  EXPECT_FALSE(loadIdeasFromLocalMetadata(song.getFullPathName()).ok);
  write(song.getChildFile(".tamsel/repository.json"), R"({"storeRoot":"../.TAMSEL"})");
  const auto caseOnly = loadIdeasFromLocalMetadata(song.getFullPathName());
  EXPECT_TRUE(caseOnly.ok);
  EXPECT_EQ(describe(caseOnly.ideas), "main*@") << "the store folder is not named .tamsel exactly";
}

// Store files are read without the helper, also on the message thread: a pipe, a link or a
// bracket bomb in their place reads as no file, never as a hang or a crash.
TEST_F(IdeasTest, StoreFilesThatAreNotRecordsReadAsAbsent) {
  const auto elsewhere = root.getChildFile("elsewhere.json");
  write(elsewhere, R"({"current":"idea-1","ideas":[{"id":"idea-1","name":"One"}]})");
  const auto ideas = song.getChildFile(".tamsel/ideas.json");
  ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), ideas.getFullPathName().toRawUTF8()), 0);
  EXPECT_EQ(describe(loadIdeasFromLocalMetadata(song.getFullPathName()).ideas), "main*@" + song.getFullPathName());

  ASSERT_TRUE(ideas.deleteFile());
  ASSERT_EQ(::mkfifo(ideas.getFullPathName().toRawUTF8(), 0600), 0);
  write(song.getChildFile(".tamsel/workspace.json"),
        R"({"current":)" + juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000) + "}");
  auto loading = std::async(std::launch::async, [this] { return loadIdeasFromLocalMetadata(song.getFullPathName()); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ::close(::open(ideas.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));  // lets the stuck read end
    loading.wait();
    FAIL() << "the read blocked on the pipe";
  }
  const auto result = loading.get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(describe(result.ideas), "main*@" + song.getFullPathName());
}

}  // namespace
