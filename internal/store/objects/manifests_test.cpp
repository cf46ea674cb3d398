/*
 * Exercises manifest storage against real files in the fixture's folder: the exact bytes and names
 * written, the byte comparison, the choice of a model for a diff, and the shared cache. The tests
 * store models through the public functions, then overwrite files directly where they need damaged
 * or overlong ones. Expected names and bytes come from marshalling the same model whole, which
 * checks the piecewise writer against an independent path.
 */
#include "internal/store/objects/manifests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/ableton/model_json.h"
#include "internal/base/path_text.h"
#include "internal/store/objects/objects.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/store_test_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

class ManifestsTest : public testing_fixture::StoreFixture {
 protected:
  // Only the fields the tests tell models apart by are set; a different creator text or parser
  // version gives a different JSON and so a different ID.
  static ableton::Manifest model(int64_t parserVersion, const std::string& creator) {
    ableton::Manifest m;
    m.Format = "ableton-live-set";
    m.ParserVersion = parserVersion;
    m.AbletonVersion = creator;
    return m;
  }
};

TEST_F(ManifestsTest, StoredOnceAsIndentedJSONPlusNewline) {
  auto m = model(ableton::kManifestParserVersion, "Ableton Live 12 <beta> & co");
  auto id = storeManifest(root_, m);
  ASSERT_TRUE(id.ok()) << id.error().message();
  std::string file = manifestPath(root_, *id);
  // The file has to equal the marshalled text plus one newline, while the ID below is the hash of
  // the text without it. The creator's angle brackets and ampersand bring the writer's escaping
  // into the comparison.
  std::string bytes = readFile(file);
  std::string indented = base::json::marshal(m, base::json::Style::Indented).value();
  EXPECT_EQ(bytes, indented + "\n");
  EXPECT_EQ(*id, base::objectId(indented));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second store takes the existing file as it is (not rewritten).
  writeFile(file, bytes);  // same bytes, new inode
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_EQ(storeManifest(root_, m).value(), *id);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // Writing the file again would put a new inode under the name, so an unchanged inode shows that
  // the store returned early.
  EXPECT_EQ(after.st_ino, before.st_ino);

  auto loaded = loadManifest(root_, *id);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(*loaded, m);
  // The ID has the right prefix but a path for a digest; it must fail as an ID, with the text
  // quoted in the message.
  EXPECT_EQ(loadManifest(root_, "sha256:../../x").error().message(), "invalid manifest ID \"sha256:../../x\"");
}

TEST_F(ManifestsTest, LargeModelsAreWrittenPieceByPieceWithTheSameBytes) {
  // Several of the writer's pieces: the file and its name are those of the whole text.
  auto m = model(ableton::kManifestParserVersion, "Ableton Live 12");
  for (int i = 0; i < 80000; ++i) m.Warnings.push_back("warning number " + std::to_string(i) + " <&>");
  std::string indented = base::json::marshal(m, base::json::Style::Indented).value();
  // Guards the test's premise: with a shorter text the writer might deliver everything in one
  // piece and the test would prove little.
  ASSERT_GT(indented.size(), 2 * base::json::Writer::kSinkPiece);
  auto id = storeManifest(root_, m);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, base::objectId(indented));
  EXPECT_EQ(readFile(manifestPath(root_, *id)), indented + "\n");

  // A text that differs between its two runs is never stored under the first run's name.
  int runs = 0;
  auto unstable = storeManifestFrom(root_, [&](const base::json::Writer::Sink& sink) {
    // The first run, which names the file, sees 1 and the second, which fills it, sees 2, so the
    // two hashes disagree.
    sink(++runs == 1 ? "{\"a\": 1}" : "{\"a\": 2}");
    return base::Error();
  });
  ASSERT_FALSE(unstable.ok());
  EXPECT_FALSE(fs::exists(manifestPath(root_, base::objectId("{\"a\": 1}"))));
  // Starts one level above the manifest's own folder, so leftovers of the refused write are found
  // in whichever digest folder they were made.
  for (const auto& e : fs::recursive_directory_iterator(base::dirName(manifestPath(root_, *id)) + "/..")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(ManifestsTest, AModelIsTheStoredOneOnlyWhenItsTextIsThatFileByteForByte) {
  // Larger than the comparison's reads of the file, so that pieces meet its refills anywhere.
  auto m = model(ableton::kManifestParserVersion, "Ableton Live 12");
  for (int i = 0; i < 80000; ++i) m.Warnings.push_back("warning number " + std::to_string(i));
  const std::string text = base::json::marshal(m, base::json::Style::Indented).value();
  // More than two of the comparison's 1 MiB buffers, so it has to refill at least twice.
  ASSERT_GT(text.size(), size_t{2} << 20);
  const std::string id = storeManifest(root_, m).value();
  auto otherModel = m;
  // Changes only the last warning, so a comparison that stopped early would miss it.
  otherModel.Warnings.back() += ".";
  const std::string other = base::json::marshal(otherModel, base::json::Style::Indented).value();
  const std::string longer = storeManifest(root_, model(ableton::kManifestParserVersion, "longer")).value();
  // Stored first under a valid ID of its own, then overwritten with the text and two newlines:
  // every compared byte matches and only the file's size gives the difference away.
  writeFile(manifestPath(root_, longer), text + "\n\n");

  // The odd size 7919 does not divide the 1 MiB buffer: 132 pieces take 1045308 bytes, so with a
  // full buffer the next piece finds 3268 bytes there and needs 4651 from the refill. With the
  // text cut short, the final newline meets the text's last character; with a newline too many, it
  // meets the end of the file.
  const struct {
    const char* name;
    std::string id;
    std::string text;
    size_t piece;
    bool same;
  } cases[] = {
      {"the stored text, in the writer's pieces", id, text, base::json::Writer::kSinkPiece, true},
      {"the stored text, in odd pieces", id, text, 7919, true},
      {"one character changed at the end", id, other, base::json::Writer::kSinkPiece, false},
      {"the stored text cut short", id, text.substr(0, text.size() - 1), 4096, false},
      {"the stored text and more", id, text + "\n", 4096, false},
      {"a file with more than the text and its newline", longer, text, 4096, false},
      {"no such model", base::objectId("no such manifest"), text, 4096, false},
      {"no model id at all", "sha256:../../x", text, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredModelComparison stored(root_, c.id);
    // substr shortens the last piece to what is left, so the text's length need not be a multiple
    // of the piece size.
    for (size_t at = 0; at < c.text.size(); at += c.piece) stored.update(std::string_view(c.text).substr(at, c.piece));
    EXPECT_EQ(stored.same(), c.same);
  }
  // As a status compares it: the model's own writing.
  StoredModelComparison written(root_, id);
  // Here elementDigests produces the pieces, so its output must also match the stored file byte
  // for byte.
  EXPECT_TRUE(ableton::elementDigests(m, [&](std::string_view piece) { written.update(piece); }).Written);
  EXPECT_TRUE(written.same());
}

// Walks one entry down the fallbacks by changing a field at a time; the creator text tells which
// source the model came from.
TEST_F(ManifestsTest, DiffModelPrefersCurrentParserThenFreshParseThenOlderModel) {
  std::string setBytes = testing_support::SetBuilder().creator("Ableton Live 12.2").gzip();
  std::string blob = hashBytesAndMaybeStore(root_, setBytes, true).value();
  std::string oldID = storeManifest(root_, model(ableton::kManifestParserVersion - 1, "stored older")).value();
  std::string currentID = storeManifest(root_, model(ableton::kManifestParserVersion, "stored current")).value();

  AbletonSetEntry entry;
  entry.Path = "Song.als";
  entry.Blob = blob;
  // Both sources are available here, and the stored model of the current parser wins without the
  // set being parsed.
  entry.Manifest = currentID;
  EXPECT_EQ(loadSetManifestForDiff(root_, entry).value()->AbletonVersion, "stored current");

  entry.Manifest = oldID;
  auto fresh = loadSetManifestForDiff(root_, entry);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_EQ((*fresh)->ParserVersion, ableton::kManifestParserVersion);
  // The parser version alone would not show where the model came from; the creator differing from
  // the stored one does.
  EXPECT_NE((*fresh)->AbletonVersion, "stored older");

  // A well-formed ID with no object behind it, so the older model is all that is left.
  entry.Blob = base::objectId("not stored anywhere");
  EXPECT_EQ(loadSetManifestForDiff(root_, entry).value()->AbletonVersion, "stored older");

  entry.Manifest = base::objectId("no such manifest");
  auto missing = loadSetManifestForDiff(root_, entry);
  ASSERT_FALSE(missing.ok());
  // With neither source readable, the error of the manifest load comes back and keeps its
  // not-found kind.
  EXPECT_TRUE(missing.error().is(base::kNotFound));

  entry.Manifest.clear();
  // Quotation marks in the path show that the message escapes them.
  entry.Path = "Sets/\"Mix\".als";
  auto none = loadSetManifestForDiff(root_, entry);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Ableton Set \"Sets/\\\"Mix\\\".als\" has no manifest");
}

TEST_F(ManifestsTest, SharedModelsAreDecodedOnceAndDamagedOnesNameTheirFile) {
  std::string id = storeManifest(root_, model(ableton::kManifestParserVersion, "shared")).value();
  auto first = loadSharedManifest(root_, id);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->AbletonVersion, "shared");
  auto second = loadSharedManifest(root_, id);
  ASSERT_TRUE(second.ok());
  // Equal pointers, not just equal contents: the second load must hand out the cached object.
  EXPECT_EQ(first->get(), second->get());

  // A cut-off or overwritten file is an error that names it, never a model.
  const std::string file = manifestPath(root_, id);
  const std::string bytes = readFile(file);
  // One file stops halfway through valid JSON, the other is not JSON from its first byte.
  for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), std::string("\x1f\x8b garbage")}) {
    // The length in the creator text gives each damaged case its own ID, and so its own file and
    // cache key. The file is overwritten before its first load, so no good model can be served
    // from the cache.
    std::string otherID = storeManifest(root_, model(ableton::kManifestParserVersion, "other " + std::to_string(damaged.size()))).value();
    writeFile(manifestPath(root_, otherID), damaged);
    auto broken = loadSharedManifest(root_, otherID);
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().message().starts_with("decode " + manifestPath(root_, otherID) + ": json: syntax error"))
        << broken.error().message();
  }
}

}  // namespace
}  // namespace store
