// The typed client against the real `tamsel helper` on a generated Ableton project: the helper's
// proof is accepted, and checkpoint, status, history and ideas replies read as the plug-in needs.
// Takes a few seconds: the sanitizer build of the helper starts slowly.
#include <filesystem>

#include "internal/testing/ableton_set_builder.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/testing/RealHelperFixture.h"
#include "plugin/web/WebOverlayQueue.h"

namespace {

using testing_support::SetBuilder;
using testing_support::TrackBuilder;

class RealHelperClientTest : public pelmo_testing::RealHelperFixture {
 protected:
  void writeSet(const juce::File& project, const char* bassVolume) {
    SetBuilder()
        .tempo("120")
        .add(TrackBuilder::midi("Bass").volume(bassVolume))
        .writeTo(std::filesystem::path(project.getChildFile("Song.als").getFullPathName().toStdString()));
  }
};

TEST_F(RealHelperClientTest, CheckpointStatusHistoryAndIdeas) {
  launchThroughLifecycle();
  const auto health = CorvalenHelperClient::checkHealth();
  ASSERT_TRUE(health.ok) << health.message;
  int status = 0;
  EXPECT_TRUE(CorvalenHelperClient::helperIsProven(status)) << "the real helper's proof is accepted";

  const auto project = root.getChildFile("Song Project");
  ASSERT_TRUE(project.createDirectory());
  writeSet(project, "0.5");
  const auto folder = project.getFullPathName();

  auto& revision = corvalenHelperReadRevision();
  auto before = revision.load();
  const auto first = CorvalenHelperClient::saveCheckpoint(folder, juce::String::fromUTF8("First groove – ü"));
  ASSERT_TRUE(first.ok) << first.message;
  EXPECT_EQ(revision.load(), before + 2);
  EXPECT_EQ(first.httpStatus, 200);
  EXPECT_TRUE(first.shortId.isNotEmpty());
  EXPECT_EQ(first.message, "Saved snapshot " + first.shortId);
  EXPECT_EQ(first.sourceDaw, "ableton");

  // Louder bass, and a new sample: a musical change and a file change.
  writeSet(project, "0.8");
  ASSERT_TRUE(project.getChildFile("Samples").createDirectory());
  ASSERT_TRUE(project.getChildFile("Samples/kick.wav").replaceWithText("RIFF kick"));
  const auto changed = CorvalenHelperClient::getStatus(folder);
  ASSERT_TRUE(changed.ok) << changed.message;
  EXPECT_TRUE(changed.latestId.startsWith("sha256:"));
  EXPECT_EQ(changed.shortLatestId, first.shortId);
  ASSERT_EQ(changed.fileChanges.size(), 1);
  EXPECT_EQ(changed.fileChanges[0].path, "Samples/kick.wav");
  EXPECT_EQ(changed.fileChanges[0].change, "added");
  EXPECT_EQ(changed.fileChanges[0].newSize, 9);
  EXPECT_TRUE(changed.fileChanges[0].newBlob.startsWith("sha256:"));
  ASSERT_FALSE(changed.semanticChangeDetails.isEmpty());
  EXPECT_EQ(changed.semanticChangeDetails[0].trackName, "Bass");
  EXPECT_FALSE(changed.semanticChanges.isEmpty());

  before = revision.load();
  const auto second = CorvalenHelperClient::saveCheckpoint(folder, "Louder bass");
  ASSERT_TRUE(second.ok) << second.message;
  EXPECT_EQ(revision.load(), before + 2);
  const auto clean = CorvalenHelperClient::getStatus(folder);
  ASSERT_TRUE(clean.ok);
  EXPECT_TRUE(clean.fileChanges.isEmpty());
  EXPECT_EQ(clean.shortLatestId, second.shortId);

  const auto summary = CorvalenHelperClient::getHistory(folder, true, {});
  ASSERT_TRUE(summary.ok) << summary.message;
  ASSERT_EQ(summary.checkpoints.size(), 2);
  EXPECT_EQ(summary.checkpoints[0].message, "Louder bass");
  EXPECT_EQ(summary.checkpoints[1].message, juce::String::fromUTF8("First groove – ü"));
  for (const auto& entry : summary.checkpoints) {
    EXPECT_FALSE(entry.changesLoaded);
    EXPECT_TRUE(entry.id.startsWith("sha256:"));
    EXPECT_TRUE(entry.createdAt.isNotEmpty());
    EXPECT_GE(entry.files, 1);
  }

  const auto one = CorvalenHelperClient::getHistory(folder, true, summary.checkpoints[0].id);
  ASSERT_TRUE(one.ok) << one.message;
  ASSERT_EQ(one.checkpoints.size(), 1);
  EXPECT_TRUE(one.checkpoints[0].changesLoaded);
  EXPECT_EQ(one.checkpoints[0].shortId, second.shortId);
  EXPECT_FALSE(one.checkpoints[0].semanticChangeDetails.isEmpty());

  const auto wrongId = CorvalenHelperClient::getHistory(folder, false, second.shortId);
  EXPECT_FALSE(wrongId.ok);
  EXPECT_EQ(wrongId.httpStatus, 400);
  EXPECT_EQ(wrongId.message, "a full snapshot ID is required");

  const auto ideas = CorvalenHelperClient::getIdeas(folder);
  ASSERT_TRUE(ideas.ok) << ideas.message;
  EXPECT_TRUE(ideas.message.isEmpty()) << "the helper answered, no fallback";
  ASSERT_EQ(ideas.ideas.size(), 1);
  EXPECT_EQ(ideas.ideas[0].id, "main");
  EXPECT_TRUE(ideas.ideas[0].current);
  EXPECT_TRUE(pelmo::sameFolder(ideas.ideas[0].projectRoot, folder)) << ideas.ideas[0].projectRoot;

  // A folder the helper refuses: its error sentence, and nothing saved.
  const auto missing = CorvalenHelperClient::saveCheckpoint(root.getChildFile("No Such Song").getFullPathName(), "x");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.httpStatus, 400);
  EXPECT_TRUE(missing.message.isNotEmpty());
}

// A DAW started from a shell that set PELMO_HELPER_TOKEN_FILE hands it to the helper the plug-in
// starts: that helper still writes its token where the window reads it, and the window comes
// online.
TEST_F(RealHelperClientTest, ATokenFileNamedByTheHostsEnvironmentIsNotUsed) {
  const auto chosen = root.getChildFile("chosen-token");
  ::setenv("PELMO_HELPER_TOKEN_FILE", chosen.getFullPathName().toRawUTF8(), 1);
  launchThroughLifecycle();
  ::unsetenv("PELMO_HELPER_TOKEN_FILE");
  EXPECT_TRUE(CorvalenHelperClient::checkHealth().ok);
  EXPECT_FALSE(chosen.exists());
}

}  // namespace
