/*
 * Checks how update replies become helper results, and how version texts are split, parsed and
 * ordered. Most tests walk a table of rows, and the longer tables name the current row in a trace
 * so that a failure can be found. The order test feeds parsed records to the comparison, so it
 * relies on the grammar that the test before it establishes.
 */
#include "plugin/helper/UpdateReplies.h"

#include <gtest/gtest.h>

#include "plugin/helper/ReleaseVersion.h"

namespace {

TEST(UpdateRepliesTest, RepliesThatAreNotObjects) {
  const std::tuple<int, const char*> cases[] = {
      {0, "Pelmo is still starting. Try again in a moment."},
      {404, "Pelmo helper is out of sync. Reopen Ableton or reinstall Pelmo."},
      {500, "Pelmo is unavailable"},
      {200, "Pelmo is unavailable"},
  };
  for (const auto& [status, message] : cases) {
    // Text that is not JSON parses to a void var, which holds no object, so the status alone picks
    // the message.
    const auto result = parseUpdateResponse(juce::JSON::parse("not json"), status);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.httpStatus, status);
    EXPECT_EQ(result.message, message);
    EXPECT_TRUE(result.updateState.isEmpty());
  }
}

// Success takes a 2xx status and a real boolean together; the rows break one at a time, including
// "true" sent as a string. The other rows settle the message: an error stands in for a missing
// message with its spaces kept, and is ignored when a message is present.
TEST(UpdateRepliesTest, OkNeedsBothStatusAndReply) {
  struct Case {
    const char* body;
    int status;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {R"({"ok":false})", 200, false, "Could not check for updates"},
      {R"({"ok":true})", 500, false, "Could not check for updates"},
      {R"({"ok":true})", 200, true, "Update status loaded"},
      {R"({"ok":"true"})", 200, false, "Could not check for updates"},
      {R"({"ok":false,"error":" manifest unreachable "})", 200, false, " manifest unreachable "},
      {R"({"ok":true,"message":"Pelmo is up to date.","error":"ignored"})", 200, true, "Pelmo is up to date."},
      {R"({"ok":false,"state":"install_failed","message":"Pelmo update install request was not authorized."})", 403,
       false, "Pelmo update install request was not authorized."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = parseUpdateResponse(juce::JSON::parse(juce::String(c.body)), c.status);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_EQ(result.message, c.message);
  }
}

// The state is a made-up one and must come through unchanged, while the extra releaseNotes
// property must do no harm.
TEST(UpdateRepliesTest, FieldsCopiedAsReceived) {
  const auto result = parseUpdateResponse(
      juce::JSON::parse(R"({"ok":true,"state":"some_new_state","updateAvailable":true,"installedVersion":"0.21.0-beta.1",
        "latestVersion":"0.22.0","downloadUrl":"https://pelmo.app/download","releaseNotes":"x"})"),
      200);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.updateState, "some_new_state");
  EXPECT_TRUE(result.updateAvailable);
  EXPECT_EQ(result.installedVersion, "0.21.0-beta.1");
  EXPECT_EQ(result.latestVersion, "0.22.0");
  EXPECT_EQ(result.downloadUrl, "https://pelmo.app/download");
  // The update parser leaves the account part of the shared result record at its default.
  EXPECT_EQ(result.accountState, AccountState::notSet);
}

TEST(ReleaseVersionTest, SplitKeepsEmptyPieces) {
  // The expected array holds one empty string; it is not an array without elements.
  EXPECT_EQ(splitPreservingEmpty("", '.'), juce::StringArray(""));
  EXPECT_EQ(splitPreservingEmpty("1.", '.'), juce::StringArray("1", ""));
  EXPECT_EQ(splitPreservingEmpty(".a..b", '.'), juce::StringArray("", "a", "", "b"));
}

// Valid rows list the numbers and identifiers expected; in invalid rows only the flag counts, as
// their other columns are never compared. The accepted oddities are deliberate expectations:
// missing numbers, leading zeros, surrounding blanks, a bare trailing hyphen. An upper-case V is
// refused.
TEST(ReleaseVersionTest, Grammar) {
  struct Case {
    const char* text;
    bool valid;
    int major, minor, patch;
    juce::StringArray prerelease;
  };
  const Case cases[] = {
      {"v0.21.0-beta.1", true, 0, 21, 0, {"beta", "1"}},
      {"1.2", true, 1, 2, 0, {}},
      {"7", true, 7, 0, 0, {}},
      {"  1.2.3+build.7 \t", true, 1, 2, 3, {}},
      {"1.2.3+exp-rc", true, 1, 2, 3, {}},
      {"1.2.3-", true, 1, 2, 3, {}},
      {"01.002.3-rc-1.x", true, 1, 2, 3, {"rc-1", "x"}},
      {"2147483647", true, 2147483647, 0, 0, {}},
      {"1.2.3.4", false, 0, 0, 0, {}},
      {"1..2", false, 0, 0, 0, {}},
      {"1.", false, 0, 0, 0, {}},
      {"V1.2.3", false, 0, 0, 0, {}},
      {"v", false, 0, 0, 0, {}},
      {"   ", false, 0, 0, 0, {}},
      {"1.2.3-rc..1", false, 0, 0, 0, {}},
      {"2147483648", false, 0, 0, 0, {}},
      {"1.2.x", false, 0, 0, 0, {}},
      {"-1.2", false, 0, 0, 0, {}},
      {"+1.2", false, 0, 0, 0, {}},
      {"1.2.\xd9\xa3", false, 0, 0, 0, {}},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedReleaseVersion version;
    // Values no row expects, so that a failed parse that wrote anything shows up, and so does a
    // successful one that left old identifiers behind.
    version.major = 99;
    version.prerelease.add("untouched");
    // The rows go through fromUTF8 because the last one holds a two-byte character, which JUCE's
    // plain char constructor does not accept. A mismatch ends the whole test, since the checks
    // below depend on the outcome.
    ASSERT_EQ(parseReleaseVersion(juce::String::fromUTF8(c.text), version), c.valid);
    if (!c.valid) {
      EXPECT_EQ(version.major, 99) << "an invalid text leaves the record as it was";
      EXPECT_EQ(version.prerelease, juce::StringArray("untouched"));
      continue;
    }
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.patch, c.patch);
    EXPECT_EQ(version.prerelease, c.prerelease);
  }
}

TEST(ReleaseVersionTest, Order) {
  // Each row: older, newer (or equal when the flag says so).
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  };
  const Case cases[] = {
      {"0.21.0", "0.21.0-beta.1", 1},
      {"0.21.0-beta.10", "0.21.0-beta.9", 1},
      {"0.21.0-rc.1", "0.21.0-beta.5", 1},
      {"0.21.0-beta", "0.21.0-1", 1},
      {"0.21.0-beta.1.1", "0.21.0-beta.1", 1},
      {"1.0", "1.0.0", 0},
      {"1.0.0-01", "1.0.0-1", 0},
      {"0.22.0-alpha", "0.21.9", 1},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "10.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.beta", -1},
      {"1.0.0-Beta", "1.0.0-beta", -1},  // byte order: upper case sorts first
      {"1.0.0-2147483648", "1.0.0-9", 1},  // too large to be numeric: compared as text, after numbers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(juce::String(c.a) + " vs " + c.b);
    ParsedReleaseVersion a, b;
    // Both texts must parse first, or two default records would compare as equal and hide the
    // mistake.
    ASSERT_TRUE(parseReleaseVersion(c.a, a));
    ASSERT_TRUE(parseReleaseVersion(c.b, b));
    // Compared both ways round, so that an answer which depends on the argument order cannot pass.
    const int forward = compareReleaseVersions(a, b);
    const int backward = compareReleaseVersions(b, a);
    // Reduces the result to -1, 0 or 1, because the header promises only its sign.
    EXPECT_EQ((forward > 0) - (forward < 0), c.expected);
    EXPECT_EQ((backward > 0) - (backward < 0), -c.expected);
  }
}

}  // namespace
