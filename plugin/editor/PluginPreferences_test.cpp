// The shared preferences file: defaults, the samples reader (mixed arrays, bounds, last 8) and
// the writers.
#include "plugin/editor/PluginPreferences.h"

#include <gtest/gtest.h>

#include "plugin/testing/PipeInPlace.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Points XDG_CONFIG_HOME at a fresh temporary folder for each test, so that the preferences file
// found through it belongs to the test and not to the user running it. The destructor removes the
// folder and puts the variable back.
class PluginPreferencesTest : public ::testing::Test {
 protected:
  PluginPreferencesTest() {
    // The optional keeps an unset variable apart from one set to an empty text, so the destructor
    // can restore either state exactly.
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) savedConfigHome = value;
    // createTempFile only picks an unused name, so the folder has to be made before anything is
    // stored in it.
    root.createDirectory();
    ::setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
  }
  ~PluginPreferencesTest() override {
    root.deleteRecursively();
    if (savedConfigHome.has_value()) {
      ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Stores through JUCE's own PropertiesFile, so the reader under test must understand the layout
  // JUCE writes. A failed ASSERT leaves only this helper, and the calling test goes on.
  void storeSamples(const juce::String& json) {
    juce::PropertiesFile file(CorvalenPluginPreferences::defaultFile(), CorvalenPluginPreferences::fileOptions());
    file.setValue(CorvalenPluginPreferences::uploadPreparationDurationsKey, json);
    ASSERT_TRUE(file.saveIfNeeded());
  }
  // Loads through JUCE as well, which checks that what the writers save is a file JUCE can read.
  juce::Array<juce::var> samples() {
    juce::PropertiesFile file(CorvalenPluginPreferences::defaultFile(), CorvalenPluginPreferences::fileOptions());
    return CorvalenPluginPreferences::preparationSamples(file);
  }

  std::optional<std::string> savedConfigHome;
  juce::File root = juce::File::createTempFile("preferences");
};

TEST_F(PluginPreferencesTest, NoFileReadsAsDefaults) {
  EXPECT_FALSE(CorvalenPluginPreferences::saveReminderHidden());
  EXPECT_EQ(CorvalenPluginPreferences::uploadPreparationDurationMs(), 3000.0);
  EXPECT_EQ(CorvalenPluginPreferences::defaultFile(), root.getChildFile("Pelmo/ui-preferences.settings"));
}

TEST_F(PluginPreferencesTest, SamplesKeepTheLastEightValidNumbers) {
  struct Case {
    const char* stored;
    std::vector<double> expected;
  };
  // The first row drops 50 as too small, and the text "1500" and the boolean because they are not
  // numbers. The second shows that both bounds are included. Of ten valid numbers the first two
  // go, and JSON that is not an array yields no samples.
  const Case cases[] = {
      {R"([50, 1000, 2000, "1500", true])", {1000, 2000}},
      {"[100, 600000, 99.9, 600000.5, 1e400]", {100, 600000}},
      {"[101,102,103,104,105,106,107,108,109,110]", {103, 104, 105, 106, 107, 108, 109, 110}},
      {R"({"a": 1000})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    storeSamples(c.stored);
    const auto got = samples();
    ASSERT_EQ(got.size(), static_cast<int>(c.expected.size())) << c.stored;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(static_cast<double>(got[static_cast<int>(i)]), c.expected[i]);
  }
  // Only 1000 and 2000 count, so the mean is 3000 / 2 = 1500. Including 50 would lower it.
  storeSamples(R"([50, 1000, 2000, "x", false])");
  EXPECT_EQ(CorvalenPluginPreferences::uploadPreparationDurationMs(), 1500.0);
}

TEST_F(PluginPreferencesTest, WritersRecordOnlyValidValuesAndKeepEight) {
  EXPECT_FALSE(CorvalenPluginPreferences::recordPreparationDuration(50));
  EXPECT_FALSE(CorvalenPluginPreferences::defaultFile().existsAsFile()) << "an invalid sample writes nothing";
  // The ninth write finds eight samples and drops the oldest, 1000, leaving 2000 to 9000 in order.
  for (int i = 1; i <= 9; ++i) ASSERT_TRUE(CorvalenPluginPreferences::recordPreparationDuration(1000.0 * i));
  const auto got = samples();
  ASSERT_EQ(got.size(), 8);
  EXPECT_EQ(static_cast<double>(got[0]), 2000.0);
  EXPECT_EQ(static_cast<double>(got[7]), 9000.0);

  ASSERT_TRUE(CorvalenPluginPreferences::hideSaveReminder());
  EXPECT_TRUE(CorvalenPluginPreferences::saveReminderHidden());
  EXPECT_EQ(samples().size(), 8) << "one key's write keeps the other";
}

// Like every per-user file, readable by the user alone: written new, and written over a file
// left 0644 by an older version.
TEST_F(PluginPreferencesTest, TheFileIsReadableByTheUserAlone) {
  // Gives only the permission bits, and 0 when stat fails, so a missing file also fails the
  // comparison with 0600.
  const auto mode = [] {
    struct stat st {};
    return ::stat(CorvalenPluginPreferences::defaultFile().getFullPathName().toRawUTF8(), &st) == 0 ? st.st_mode & 0777
                                                                                                      : 0u;
  };
  ASSERT_TRUE(CorvalenPluginPreferences::recordPreparationDuration(1000));
  EXPECT_EQ(mode(), 0600u);
  // Puts a file written by JUCE in place and loosens its mode, so the next write has to both
  // tighten the mode and carry over the stored sample.
  storeSamples("[2000]");
  ASSERT_EQ(::chmod(CorvalenPluginPreferences::defaultFile().getFullPathName().toRawUTF8(), 0644), 0);
  ASSERT_TRUE(CorvalenPluginPreferences::hideSaveReminder());
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(samples().size(), 1) << "the other key kept";
  EXPECT_TRUE(CorvalenPluginPreferences::saveReminderHidden());
}

TEST_F(PluginPreferencesTest, AnUnreadableFileIsNeitherReadNorOverwritten) {
  const auto file = CorvalenPluginPreferences::defaultFile();
  // The temporary root starts out empty, so the folder must exist before a file is placed there by
  // hand.
  file.getParentDirectory().createDirectory();
  // The text breaks off inside a tag, so it does not parse. The reader then falls back to its
  // default, and the writer refuses rather than replace contents it could not load.
  file.replaceWithText("<PROPERTIES><VALUE name=\"hideSaveReminder\" val=\"1\"");
  EXPECT_FALSE(CorvalenPluginPreferences::saveReminderHidden());
  EXPECT_FALSE(CorvalenPluginPreferences::hideSaveReminder());
  EXPECT_TRUE(file.loadFileAsString().startsWith("<PROPERTIES><VALUE")) << "left as it was";
}

// The window reads the file on the message thread: a pipe or a huge file in its place is neither
// waited for nor read, and never written over.
TEST_F(PluginPreferencesTest, APipeOrAHugeFileIsNeitherWaitedForNorRead) {
  const auto file = CorvalenPluginPreferences::defaultFile();
  {
    // The inner block ends the pipe object's life before ordinary text is written to the same path
    // below.
    pelmo_testing::PipeInPlace pipe(file);
    ASSERT_TRUE(pipe.ok());
    // Each starting value is the opposite of, or differs from, the expected result, so calls that
    // never ran could not pass the checks.
    bool hidden = true, written = true;
    double preparation = 0;
    EXPECT_FALSE(pipe.waitedForWriter([&] {
      hidden = CorvalenPluginPreferences::saveReminderHidden();
      preparation = CorvalenPluginPreferences::uploadPreparationDurationMs();
      written = CorvalenPluginPreferences::hideSaveReminder();
    })) << "a read waited for a writer of the pipe";
    EXPECT_FALSE(hidden);
    EXPECT_EQ(preparation, 3000.0);
    EXPECT_FALSE(written);
  }
  const juce::String stored = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"hideSaveReminder\" val=\"1\"/></PROPERTIES>";
  // The XML in front is valid and says the reminder is hidden, but the blanks push the file past
  // the 256 KiB read limit. A reader that ignored the limit would return true here.
  file.replaceWithText(stored + juce::String::repeatedString(" ", 2 * 1024 * 1024));
  EXPECT_FALSE(CorvalenPluginPreferences::saveReminderHidden());
  EXPECT_FALSE(CorvalenPluginPreferences::hideSaveReminder());
  EXPECT_GT(file.getSize(), 2 * 1024 * 1024) << "left as it was";
  // The same text without the padding is read, which shows that size alone caused the refusal.
  file.replaceWithText(stored);
  EXPECT_TRUE(CorvalenPluginPreferences::saveReminderHidden());
}

}  // namespace
