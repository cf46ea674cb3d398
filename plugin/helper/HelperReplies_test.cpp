/*
 * Checks the shared reply rule and the field readers on JSON text run through juce::JSON::parse,
 * so the kind a number gets (int, 64-bit int or double) is the parser's choice, as with a real
 * reply. The wider rules are tables whose rows name their input or index on failure, so a new case
 * is one more row. Each parsed var stays in a local while an object pointer taken from it is in
 * use, because that pointer does not own the object.
 */
#include "plugin/helper/HelperReplies.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Decodes as UTF-8 because the texts include "é". Input that is not JSON gives a void var instead
// of an exception, which is how the plain-text and HTML bodies reach the reply rule.
juce::var parse(const char* json) { return juce::JSON::parse(juce::String::fromUTF8(json)); }

TEST(HelperRepliesTest, ReplyRuleTurnsEveryReplyIntoOneResult) {
  struct Case {
    const char* body;
    int status;
    bool ok;
    const char* message;
  };
  // The rows pin the order of the rules: a filled "error" fails even at 200, while {"error":""}
  // and {"error":{"code":1}} carry no text and fall through to the status. 204 passes and 302 does
  // not. {"ok":false} at 204 is a success, since a key "ok" in the body is not consulted.
  const Case cases[] = {
      {R"({"shortId":"abc"})", 200, true, ""},
      {R"({"ok":false})", 204, true, ""},
      {R"({"error":"  project folder is missing  "})", 200, false, "project folder is missing"},
      {R"({"error":"stat /Music/Song: Operation Not Permitted"})", 400, false, "Reselect the project folder."},
      {R"({"error":"   "})", 400, false, ""},  // a blank error still fails, with no sentence
      {R"({"error":42})", 400, false, "42"},
      {R"({"error":""})", 500, false, "Helper request failed"},
      {R"({})", 500, false, "Helper request failed"},
      {R"({})", 302, false, "Helper request failed"},
      {R"({"error":{"code":1}})", 400, false, "Helper request failed"},
      {R"([{"shortId":"abc"}])", 200, false, "Pelmo is unavailable"},
      {"404 page not found", 404, false, "Pelmo is unavailable"},
      {"<html>oops</html>", 200, false, "Pelmo is unavailable"},
      {"\"text\"", 200, false, "Pelmo is unavailable"},
      {"", 0, false, "Pelmo is unavailable"},
  };
  for (const auto& c : cases) {
    // Needs a name of its own: read.object points into it and is tested below.
    const auto reply = parse(c.body);
    const auto read = readHelperReply(reply, c.status);
    EXPECT_EQ(read.result.ok, c.ok) << c.body;
    EXPECT_EQ(read.result.httpStatus, c.status) << c.body;
    EXPECT_EQ(read.result.message, juce::String(c.message)) << c.body;
    // The object is there exactly when the reply is ok, so a caller may test either one.
    EXPECT_EQ(read.object != nullptr, c.ok) << c.body;
    EXPECT_TRUE(read.result.shortId.isEmpty()) << "a reply's fields are read by each route, not the rule";
  }
}

// Trimming covers tabs and line ends too, and a match replaces the whole text, so "open x:"
// disappears with it.
TEST(HelperRepliesTest, ProjectFolderErrorWording) {
  EXPECT_EQ(projectFolderErrorMessage("  \n"), "");
  EXPECT_EQ(projectFolderErrorMessage(" open x: OPERATION NOT PERMITTED "), "Reselect the project folder.");
  EXPECT_EQ(projectFolderErrorMessage("\tsnapshot not found\n"), "snapshot not found");
}

TEST(HelperRepliesTest, NumbersFollowTheIntegerRules) {
  struct Case {
    const char* value;
    int64_t as64;
    int32_t as32;
  };
  // The two columns differ where the readers do: text and true are 0 for the 64-bit reader but
  // count for the 32-bit one, and 5000000000 fits the first while the second stops at 2147483647.
  // [3] is not unwrapped to its element.
  const Case cases[] = {
      {"7", 7, 7},
      {"-7", -7, -7},
      {"1.9", 1, 1},
      {"-1.9", -1, -1},
      {"5000000000", 5000000000, std::numeric_limits<int32_t>::max()},
      {"-5000000000", -5000000000, std::numeric_limits<int32_t>::min()},
      {"1e300", std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()},
      {"-1e300", std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::min()},
      {"\"12\"", 0, 12},  // text is no integer for the 64-bit rule; JUCE reads it as decimal
      {"\" 12 files\"", 0, 12},
      {"\"99999999999999999999999\"", 0, std::numeric_limits<int32_t>::max()},
      {"true", 0, 1},
      {"null", 0, 0},
      {"{}", 0, 0},
      {"[3]", 0, 0},
  };
  for (const auto& c : cases) {
    // The value is spliced in as raw JSON, so a text row brings its own quotes. The joined string
    // lives until the end of the statement, long enough for parse to read it.
    const auto reply = parse((juce::String(R"({"n":)") + c.value + "}").toRawUTF8());
    // Without this stop a mistyped row would give a null object, which reads as 0 and would
    // satisfy the rows that expect 0.
    ASSERT_NE(reply.getDynamicObject(), nullptr) << c.value;
    EXPECT_EQ(int64Property(reply.getDynamicObject(), "n"), c.as64) << c.value;
    EXPECT_EQ(int32Property(reply.getDynamicObject(), "n"), c.as32) << c.value;
  }
  const auto empty = parse("{}");
  EXPECT_EQ(int64Property(empty.getDynamicObject(), "n"), 0);
  EXPECT_EQ(int64Property(nullptr, "n"), 0);
  EXPECT_EQ(int32Property(nullptr, "n"), 0);
}

TEST(HelperRepliesTest, TextsOfValues) {
  const auto reply = parse(R"({"s":"é x","i":12,"d":1.5,"b":true,"n":null,"o":{"a":1},"a":[1]})");
  const auto* object = reply.getDynamicObject();
  EXPECT_EQ(textProperty(object, "s"), juce::String::fromUTF8("é x"));
  EXPECT_EQ(textProperty(object, "i"), "12");
  EXPECT_EQ(textProperty(object, "d"), "1.5");
  EXPECT_EQ(textProperty(object, "b"), "1");
  for (const char* key : {"n", "o", "a", "missing"}) EXPECT_EQ(textProperty(object, key), "") << key;
  EXPECT_EQ(textProperty(nullptr, "s"), "");

  const auto lists = parse(R"({"l":["one","",3,null,{"x":1}],"notList":"one"})");
  // Five elements give five texts: the number becomes "3", and null and the object hold their
  // places as empty texts.
  EXPECT_EQ(textListProperty(lists.getDynamicObject(), "l"), juce::StringArray({"one", "", "3", "", ""}));
  EXPECT_TRUE(textListProperty(lists.getDynamicObject(), "notList").isEmpty());
  EXPECT_TRUE(textListProperty(lists.getDynamicObject(), "missing").isEmpty());
}

TEST(HelperRepliesTest, FillFromObjectReadsOnlyPresentKeys) {
  struct Case {
    const char* body;
    const char* shortId;
    const char* message;
    const char* projectRoot;
    const char* sourceDaw;
  };
  const Case cases[] = {
      {R"({"shortId":"1a2b3c4d","sourceDaw":"ableton"})", "1a2b3c4d", "Saved snapshot 1a2b3c4d", "keep", "ableton"},
      {R"({"shortId":"","projectRoot":"/Music/Song"})", "", "keep", "/Music/Song", "keep"},
      {R"({"shortId":null,"projectRoot":null})", "", "keep", "", "keep"},
      {R"({"daw":"fl-studio"})", "keep", "keep", "keep", "keep"},  // sourceDaw was not empty
      {R"({"sourceDaw":"","daw":"fl-studio"})", "keep", "keep", "keep", "fl-studio"},
      {R"({"sourceDaw":"ableton","daw":"fl-studio"})", "keep", "keep", "keep", "ableton"},
      {R"({})", "keep", "keep", "keep", "keep"},
  };
  for (const auto& c : cases) {
    CorvalenHelperResult result;
    // The marker tells an untouched field from one overwritten with empty text: a null "shortId"
    // empties the id, yet the message stays "keep". It also fills sourceDaw beforehand, which is
    // why "daw" alone changes nothing in the table.
    result.shortId = result.message = result.projectRoot = result.sourceDaw = "keep";
    const auto reply = parse(c.body);
    fillFromObject(result, reply.getDynamicObject());
    EXPECT_EQ(result.shortId, juce::String(c.shortId)) << c.body;
    EXPECT_EQ(result.message, juce::String(c.message)) << c.body;
    EXPECT_EQ(result.projectRoot, juce::String(c.projectRoot)) << c.body;
    EXPECT_EQ(result.sourceDaw, juce::String(c.sourceDaw)) << c.body;
  }
  CorvalenHelperResult untouched;
  fillFromObject(untouched, nullptr);
  EXPECT_TRUE(untouched.message.isEmpty());

  // The detection reply names its DAW "daw".
  CorvalenHelperResult detected;
  const auto reply = parse(R"({"projectRoot":"/Music/Beat","name":"Beat","source":"host","daw":"fl-studio"})");
  fillFromObject(detected, reply.getDynamicObject());
  EXPECT_EQ(detected.name, "Beat");
  EXPECT_EQ(detected.source, "host");
  // Here sourceDaw started empty, unlike in the table, so "daw" is taken.
  EXPECT_EQ(detected.sourceDaw, "fl-studio");
}

TEST(HelperRepliesTest, FileChangesSkipWhatIsNotAnObject) {
  const auto reply = parse(R"({"fileChanges":[
      "Song.als",
      {"path":"Song.als","change":"modified","oldBlob":"sha256:a","newBlob":"sha256:b","oldSize":1.9,"newSize":"20"},
      null,
      {"path":"Samples/kick.wav","change":"added","newSize":4096}]})");
  const auto changes = parseFileChanges(reply.getDynamicObject());
  // juce::Array answers an index out of range with a default element, so a wrong count would
  // otherwise show up only as puzzling field values.
  ASSERT_EQ(changes.size(), 2);
  EXPECT_EQ(changes[0].path, "Song.als");
  EXPECT_EQ(changes[0].change, "modified");
  EXPECT_EQ(changes[0].oldBlob, "sha256:a");
  EXPECT_EQ(changes[0].newBlob, "sha256:b");
  EXPECT_EQ(changes[0].oldSize, 1);
  // The size was sent as the text "20", which the 64-bit reader does not convert.
  EXPECT_EQ(changes[0].newSize, 0);
  EXPECT_EQ(changes[1].path, "Samples/kick.wav");
  EXPECT_EQ(changes[1].oldSize, 0);
  EXPECT_EQ(changes[1].newSize, 4096);
  EXPECT_TRUE(changes[1].oldBlob.isEmpty());

  for (const char* body : {R"({"fileChanges":{"path":"x"}})", R"({})"}) {
    const auto other = parse(body);
    EXPECT_TRUE(parseFileChanges(other.getDynamicObject()).isEmpty()) << body;
  }
}

TEST(HelperRepliesTest, SemanticDetails) {
  const auto reply = parse(R"({"semanticChangeDetails":[
      {"text":"  Bass: volume up  ","trackName":"  Bass ","trackNumber":2,"automation":{"points":3},"kind":"mixer"},
      {"text":"   ","trackNumber":1},
      "Tempo changed",
      {"text":"Tempo changed","trackNumber":-3,"automation":[1,2]},
      {"text":"Drums muted","trackNumber":2.0},
      {"text":"Lead added","trackNumber":"4"},
      {"text":"Pad added","trackNumber":5000000000}]})");
  const auto details = parseSemanticDetails(*reply.getDynamicObject());
  struct Expected {
    const char* text;
    const char* trackName;
    int trackNumber;
    bool automation;
  };
  // Five of the seven elements remain: the blank text and the bare string are dropped. Of the
  // track numbers only the 2 survives, as the others are negative, fractional in form, text or
  // beyond 32 bits.
  const Expected expected[] = {
      {"Bass: volume up", "Bass", 2, true},
      {"Tempo changed", "", 0, false},
      {"Drums muted", "", 0, false},
      {"Lead added", "", 0, false},
      {"Pad added", "", 0, false},
  };
  // Has to stop the test on a mismatch, because the loop indexes expected by the size of details.
  ASSERT_EQ(details.size(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < details.size(); ++i) {
    EXPECT_EQ(details[i].text, juce::String(expected[i].text)) << i;
    EXPECT_EQ(details[i].trackName, juce::String(expected[i].trackName)) << i;
    EXPECT_EQ(details[i].trackNumber, expected[i].trackNumber) << i;
    EXPECT_EQ(details[i].automation.getDynamicObject() != nullptr, expected[i].automation) << i;
    if (!expected[i].automation) {
      // Stricter than the check above: an array copied into automation would pass that one, having
      // no DynamicObject, and fail here.
      EXPECT_TRUE(details[i].automation.isVoid()) << i;
    }
  }
  // The automation object is handed on with its content, not just noted as present.
  EXPECT_EQ(static_cast<int>(details[0].automation["points"]), 3);

  const auto none = parse(R"({"semanticChangeDetails":"Tempo changed"})");
  EXPECT_TRUE(parseSemanticDetails(*none.getDynamicObject()).isEmpty());
}

}  // namespace
