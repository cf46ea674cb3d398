/*
 * Pins the checkpoint record's JSON text, its identifier and the small helpers for kinds and short
 * ids. The record tests start from one minimal commit, serialise it, and compare exact text, key
 * order or hashes, then read it back to show that nothing is lost. A separate table drives
 * checkpointHashBytes, which works on stored text and must give the same bytes that commitID
 * hashes. A failure in the exact-text tests means that identifiers of existing records would
 * change too.
 */
#include "internal/store/records/commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/base/sha256.h"
#include "internal/store/records/commit_json.h"

namespace store {
namespace {

// The time is a fixed string so that text and hash are the same on each run. ID stays empty and
// the optional lists stay unset, which the tests below rely on.
Commit emptyProjectCommit() {
  Commit c;
  c.IdeaID = "main";
  c.CreatedAt = "2026-05-11T09:30:00Z";
  c.ProjectRoot = "Song";
  return c;
}

// The expected text shows three kinds of emptiness: parentIds is a plain list and gives [], the
// unset directories, files and abletonSets give null, and unset optional fields such as message
// give no key.
TEST(CommitRecordTest, EmptyProjectHasNullListsAndNoOptionalKeys) {
  Commit c = emptyProjectCommit();
  auto compact = base::json::marshal(c).value();
  EXPECT_EQ(compact,
            R"({"id":"","ideaId":"main","parentIds":[],"createdAt":"2026-05-11T09:30:00Z","projectRoot":"Song",)"
            R"("directories":null,"files":null,"abletonSets":null})");
  // The identifier hashes exactly that text, with "id" empty.
  EXPECT_EQ(commitID(c).value(), "sha256:" + base::sha256Hex(compact));
}

// Sets all sixteen top-level fields so that each key must appear, then checks that reading and
// writing again reproduces both the text and the identifier.
TEST(CommitRecordTest, FullRecordKeysInOrderAndRoundTripKeepsTheId) {
  Commit c = emptyProjectCommit();
  c.ParentIDs = {"sha256:" + std::string(64, 'a')};
  c.AuthorAccountID = "user_1";
  c.AuthorUsername = "sam";
  c.Message = "  first <take> & more  ";
  c.SourceDAW = "ableton";
  c.Directories = std::vector<DirectoryEntry>{{"Samples"}};
  c.Files = std::vector<FileEntry>{{"Samples/Kick.WAV", "sha256:" + std::string(64, 'b'), 12, "audio/wav"}};
  ProjectDocumentEntry doc;
  doc.Path = "Song.als";
  doc.DAW = "ableton";
  doc.Format = "ableton-live-set";
  doc.Role = "project";
  doc.NativePluginCount = 2;
  c.ProjectDocuments = {doc};
  c.SessionManifest = "sha256:" + std::string(64, 'c');
  AbletonSetEntry set;
  set.Path = "Song.als";
  set.Blob = "sha256:" + std::string(64, 'd');
  set.OriginalBlob = "sha256:" + std::string(64, 'e');
  set.OriginalSize = 99;
  c.AbletonSets = std::vector<AbletonSetEntry>{set};
  c.Summary = {"Added track Bass"};
  c.SemanticChanges.push_back(ableton::tempoChangeShape());
  c.SemanticChanges.back().Text = "Tempo 120 \u2192 128 BPM";
  c.SemanticChanges.back().Before = "120";
  c.SemanticChanges.back().After = "128";
  // Computed last, after the other fields are set. A field changed after this would leave a stale
  // ID, and the comparison with the re-read record would fail.
  c.ID = commitID(c).value();

  auto text = base::json::marshal(c, base::json::Style::Indented).value();
  const std::vector<std::string> keys = {
      "id",          "ideaId",      "parentIds",   "authorClerkId",    "authorUsername",  "createdAt",
      "message",     "projectRoot", "sourceDaw",   "directories",      "files",           "projectDocuments",
      "sessionManifest", "abletonSets", "summary", "semanticChanges"};
  size_t last = 0;
  for (const auto& key : keys) {
    // The line break and exactly two spaces match top-level keys only, since keys of nested
    // records are indented further. The text starts with a brace, so "id" is found at position 1,
    // which is just above the initial last of 0.
    size_t at = text.find("\n  \"" + key + "\": ");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_NE(text.find("\\u003ctake\\u003e \\u0026 more  \""), std::string::npos);
  EXPECT_NE(text.find("\"nativePluginCount\": 2"), std::string::npos);

  auto back = base::json::unmarshal<Commit>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->ID, c.ID);
  // Recomputed from the record that was read, so a field lost or altered by reading would show up
  // as another identifier.
  EXPECT_EQ(commitID(*back).value(), c.ID);
  EXPECT_EQ(base::json::marshal(*back, base::json::Style::Indented).value(), text);
}

// "files":null and "files":[] are different texts and so hash differently. Reading must keep them
// apart as well: the empty list comes back as a value with no elements, while directories, written
// as null, comes back unset.
TEST(CommitRecordTest, NullAndEmptyListsGiveDifferentIds) {
  Commit nulls = emptyProjectCommit();
  Commit empties = emptyProjectCommit();
  empties.Files = std::vector<FileEntry>{};
  EXPECT_NE(commitID(nulls).value(), commitID(empties).value());
  auto back = base::json::unmarshal<Commit>(base::json::marshal(empties).value());
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->Files.has_value());
  EXPECT_TRUE(back->Files->empty());
  EXPECT_FALSE(back->Directories.has_value());
}

// Four kinds of damage: a number where text belongs, a list element that is not an object, a list
// in place of the record, and an object that is never closed.
TEST(CommitRecordTest, DamagedRecordIsAnError) {
  EXPECT_FALSE(base::json::unmarshal<Commit>(R"({"id": 5})").ok());
  EXPECT_FALSE(base::json::unmarshal<Commit>(R"({"files": [1]})").ok());
  EXPECT_FALSE(base::json::unmarshal<Commit>(R"([])").ok());
  EXPECT_FALSE(base::json::unmarshal<Commit>(R"({"id": "x")").ok());
}

TEST(CommitRecordTest, CanonicalBytesOfAStoredRecord) {
  Commit c = emptyProjectCommit();
  c.Message = "a \"quoted\" note with  spaces";
  c.ID = commitID(c).value();
  // Indentation and the final line break belong to the stored form only. They must vanish from the
  // hashed bytes, while the double space inside the message stays.
  const std::string indented = base::json::marshal(c, base::json::Style::Indented).value() + "\n";
  // The indented file gives back exactly the bytes the identifier was computed over.
  Commit blank = c;
  blank.ID.clear();
  EXPECT_EQ(checkpointHashBytes(indented).value(), base::json::marshal(blank).value());

  // An empty error marks a case that must succeed with bytes; otherwise error is the exact message
  // and bytes is ignored.
  struct Case {
    std::string file;
    std::string bytes;  // expected canonical bytes, or
    std::string error;  // the expected error
  };
  // Only white space between tokens and the value of the top-level id may change: 2.50 keeps its
  // zero, and escapes keep their spelling. An id of another type, even a whole object, is replaced
  // by "", while an id inside another object does not count. A key that matches only when letter
  // case is ignored is refused, even when it is the sole one.
  const Case cases[] = {
      {"{ \"a\" : [ 1 , 2.50 ] ,\n \"id\" : \"sha256:x\" , \"s\" : \"x y\\n\" }", R"({"a":[1,2.50],"id":"","s":"x y\n"})", ""},
      {R"({"id":{"nested":[1,{"id":2}]},"z":null})", R"({"id":"","z":null})", ""},
      {R"({"x":{"id":"inner"}})", "", "no id"},
      {R"({})", "", "no id"},
      {R"({"id":"a","id":"b"})", "", "more than one id"},
      {R"({"Id":"a"})", "", "more than one id"},
      {R"({"id":"a","ID":"b"})", "", "more than one id"},
      {R"(["id"])", "", "not a JSON object"},
      {R"("id")", "", "not a JSON object"},
      // Keys are compared as the reader decodes them: escapes and all.
      {R"({"i\u0064":"a","z":1})", R"({"i\u0064":"","z":1})", ""},
      {R"({"\u0049d":"a","id":"b"})", "", "more than one id"},
      {"{\"i\xff\":1,\"id\":\"x\"}", "{\"i\xff\":1,\"id\":\"\"}", ""},
      // Brackets, commas, quotes and white space inside strings are text, not structure.
      {R"({ "k" : "} , {" , "a\"b" : "x\" ]" , "id" : "v , w" })", R"({"k":"} , {","a\"b":"x\" ]","id":""})", ""},
      {R"({"k\\":"\\","id":"x"})", R"({"k\\":"\\","id":""})", ""},
      {R"({"s":"\ud800","id":"x"})", R"({"s":"\ud800","id":""})", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    auto got = checkpointHashBytes(k.file);
    if (k.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, k.bytes);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), k.error);
    }
  }
  // What the reader refuses is refused in its words, as a syntax error.
  const std::vector<std::string> malformed = {R"({"id": "x")",      "",          R"({"id":"x"} {})",
                                              R"({"id":"x",})",       R"({"id":"x" "y":1})", R"({id:"x"})",
                                              R"({"id":"x\q"})", std::string(20000, '[')};
  // The trace is cut to 40 characters because one input is 20000 opening brackets, which must also
  // come back as an ordinary error.
  for (const std::string& bad : malformed) {
    SCOPED_TRACE(bad.substr(0, 40));
    auto got = checkpointHashBytes(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(base::json::kSyntaxError)) << got.error().message();
    // Compared with the parser's own message for the same input, so the test does not depend on
    // the wording.
    EXPECT_EQ(got.error().message(), base::json::parse(bad).error().message());
  }
}

// The last extension decides, whatever its letter case: "Song.als.asd" is an analysis file, not a
// set. A dot in a folder name does not count, and "a.wave" must not pass as .wav. Whatever is not
// recognised gets application/octet-stream.
TEST(CommitRecordTest, KindsByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"Samples/Kick.WAV", "audio/wav"},
      {"Song.als", "application/ableton-live-set"},
      {"Song.als.asd", "application/ableton-analysis"},
      {"beat.flp", "application/fl-studio-project"},
      {"dev.amxd", "application/max-for-live-device"},
      {"a.aif", "audio/aiff"},
      {"a.AIFF", "audio/aiff"},
      {"a.mp3", "audio/mpeg"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},
      {"a.flac", "audio/flac"},
      {"a.ogg", "audio/ogg"},
      {"a.oga", "audio/ogg"},
      {"README", "application/octet-stream"},
      {"folder.wav/notes", "application/octet-stream"},
      {"a.wave", "application/octet-stream"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(detectKind(path), kind) << path;
}

// The prefix is dropped and at most 12 characters are kept. Text without the prefix or shorter
// than that comes back whole, and empty stays empty.
TEST(CommitRecordTest, ShortIds) {
  EXPECT_EQ(shortCheckpointID("sha256:0123456789abcdef0123"), "0123456789ab");
  EXPECT_EQ(shortCheckpointID("abc"), "abc");
  EXPECT_EQ(shortCheckpointID(""), "");
}

}  // namespace
}  // namespace store
