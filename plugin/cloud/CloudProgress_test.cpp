/*
 * Pins the exact wording, rounding and clamping of the cloud progress texts. Most cases build a
 * record with progress(), adjust the fields that matter and compare the whole resulting string, so
 * a change to a label, separator or rounding rule shows up here.
 */
#include "plugin/cloud/CloudProgress.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const juce::String dot = juce::String::charToString(0x00B7);

// Expected texts write "|" where the message has the middle dot, which keeps the literals plain
// ASCII.
juce::String expected(const char* text) {
  return juce::String(text).replace("|", dot);
}

CorvalenCloudProgress progress(const char* direction, const char* stage, int64_t done = 0, int64_t total = 0) {
  CorvalenCloudProgress p;
  p.direction = direction;
  p.stage = stage;
  p.completedBytes = done;
  p.totalBytes = total;
  return p;
}

TEST(CloudProgressTest, StageKeyJoinsTheNormalisedParts) {
  // The stray spaces and capitals check that each text part is trimmed and lower-cased before
  // joining.
  auto p = progress(" Upload", "PLANNING ");
  p.stageDetail = "Scanning local snapshots";
  p.planAttempt = 1;
  EXPECT_EQ(corvalenCloudProgressStageKey(p), "upload:planning:scanning local snapshots:1:0");
}

TEST(CloudProgressTest, TransferMessages) {
  struct Case {
    CorvalenCloudProgress progress;
    double fraction;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit on the edges. 1048576 - 52 bytes are 1023.949 KB and stay "1023.9 KB"; one byte
  // more rounds to 1024.0 and becomes "1 MB". Done bytes beyond the total, negative ones and a
  // fraction of 1.7 are clamped, and 0.125 shows halves rounding to even.
  const Case cases[] = {
      {progress("upload", "uploading"), 0.5, "Uploading"},
      {progress("upload", "uploading", 5000000, 10000000), 0.5, "Uploading | 4.8 MB of 9.5 MB | 50%"},
      {progress("upload", "uploading", 9000000, 5242880), 1.7, "Uploading | 5 MB of 5 MB | 100%"},
      {progress("upload", "uploading", -4, 5242880), 0.125, "Uploading | 0 B of 5 MB | 12%"},
      {progress("upload", "uploading", 1, 5242880), 0.135, "Uploading | 1 B of 5 MB | 14%"},
      {progress("upload", "uploading", 1, 5242880), -1, "Uploading | 1 B of 5 MB"},
      {progress("", " DOWNLOADING ", 1023, 1024), 0.0, "Downloading | 1023 B of 1 KB | 0%"},
      {progress("upload", "reconnecting", 1536, 1048576 - 52), 0.0, "Reconnecting upload | 1.5 KB of 1023.9 KB | 0%"},
      {progress("upload", "uploading", 1048576 - 51, 1073741824), 0.0, "Uploading | 1 MB of 1 GB | 0%"},
      {progress("upload", "uploading", 0, int64_t{1024} << 40), 0.0, "Uploading | 0 B of 1024 TB | 0%"},
      {progress("upload", "planning"), 1.0, "Preparing upload | 99%"},
      {progress("upload", "planning"), -1, "Preparing upload | 0%"},
      {progress("upload", "planning"), nan, "Preparing upload | 0%"},
      {progress("upload", "verifying_uploads"), 0.0, "Finishing cloud sync"},
  };
  for (const auto& c : cases) {
    // Streaming the text names the failing row, since all rows share this one line.
    EXPECT_EQ(corvalenCloudStageMessage(c.progress, c.fraction), expected(c.text)) << c.text;
  }
}

TEST(CloudProgressTest, StagesWithCountersAndDetails) {
  auto download = progress("download", "planning");
  download.stageTotal = 6;
  download.stageCompleted = 2;
  EXPECT_EQ(corvalenCloudStageMessage(download, 0), "Preparing download 2/6");

  // The empty direction avoids the upload branch that shows a percentage, and a plan attempt above
  // 1 selects the "Resuming" label.
  auto resumed = progress("", "planning");
  resumed.planAttempt = 2;
  resumed.stageTotal = 7;
  resumed.stageCompleted = 9;
  EXPECT_EQ(corvalenCloudStageMessage(resumed, 0), "Resuming upload 7/7");

  // With direction "upload" this stage would read "Finishing cloud sync" and show no counter.
  auto verifying = progress("download", "verifying_uploads");
  verifying.stageTotal = 3;
  verifying.stageCompleted = -1;
  EXPECT_EQ(corvalenCloudStageMessage(verifying, 0), "Verifying uploaded files 0/3");

  auto detail = progress("download", "materializing");
  detail.stageDetail = "  Writing Song.als ";
  EXPECT_EQ(corvalenCloudStageMessage(detail, 0), "Writing Song.als");
  // No stage matches and the byte total is 0, so only the fallback label remains.
  auto other = progress("upload", "mystery");
  EXPECT_EQ(corvalenCloudStageMessage(other, 0), "Uploading");
}

TEST(CloudProgressTest, UnavailableLinkedProjectStates) {
  EXPECT_TRUE(corvalenCloudStateIsUnavailableLinkedProject("remote_missing"));
  EXPECT_TRUE(corvalenCloudStateIsUnavailableLinkedProject("REMOTE_UNAVAILABLE "));
  // Shows that the whole name must match, not just its beginning.
  EXPECT_FALSE(corvalenCloudStateIsUnavailableLinkedProject("remote_missing_now"));
  EXPECT_FALSE(corvalenCloudStateIsUnavailableLinkedProject(""));
}

}  // namespace
