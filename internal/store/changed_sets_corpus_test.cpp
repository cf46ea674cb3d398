// A real set edited in ways no sentence tells, with its sample recorded into the project folder as
// Live refers to it: the set is stored through its portable copy, and each edit is still a
// modified file in the status and in the changes of the checkpoint that saves it. The corpus set
// is read in place; only the copy in the test's folder is changed.
#include <gtest/gtest.h>

#include "internal/base/gzip.h"
#include "internal/daw/document.h"
#include "internal/daw/gzip_bytes.h"
#include "internal/store/checkpoint.h"
#include "internal/store/status.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

constexpr const char* kTake = "Samples/Recorded/Vocal 0001.wav";

class ChangedCorpusSetTest : public scan_testing::ScanFixture {
 protected:
  void SetUp() override {
    const std::filesystem::path corpus = testing_support::corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus sets";
    auto xml = base::gunzip(testing_support::readFile(corpus / "als" / "lowtaco__project.als"));
    ASSERT_TRUE(xml.ok()) << xml.error().message();
    xml_ = std::move(xml).value();
    // The audio clip's sample, as Live refers to a take recorded into the project.
    replaceValue(xml_, "RelativePath", "Strangers.mp3", kTake);
    replaceValue(xml_, "Path", "Strangers.mp3", projectPath(kTake));
    write(kTake, "RIFF vocal take");
  }

  // The value of the first element of this name whose value ends with the given text.
  static void replaceValue(std::string& xml, const std::string& element, const std::string& ending,
                           const std::string& value) {
    const std::string start = "<" + element + " Value=\"";
    const size_t end = xml.find(ending + "\" />");
    ASSERT_NE(end, std::string::npos) << ending;
    const size_t at = xml.rfind(start, end);
    ASSERT_NE(at, std::string::npos) << element;
    xml.replace(at + start.size(), end + ending.size() - at - start.size(), value);
  }

  // Replaces the first text after the first anchor.
  static void replaceOnce(std::string& xml, const std::string& from, const std::string& to,
                          const std::string& anchor = "") {
    const size_t after = anchor.empty() ? 0 : xml.find(anchor);
    ASSERT_NE(after, std::string::npos) << anchor;
    const size_t at = xml.find(from, after);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
  }
  void writeSet(const std::string& xml) {
    auto gz = daw::GzipBytes(xml);
    ASSERT_TRUE(gz.ok()) << gz.error().message();
    write("Song.als", *gz);
  }
  static std::vector<std::string> modified(const std::vector<FileChange>& changes) {
    std::vector<std::string> paths;
    for (const FileChange& c : changes) {
      if (c.Change == kFileModified) paths.push_back(c.Path);
    }
    return paths;
  }

  std::string xml_;
};

TEST_F(ChangedCorpusSetTest, EditsNoSentenceTellsAreListedAndSaved) {
  const struct {
    const char* edit;
    const char* from;
    const char* to;
    const char* anchor;
  } cases[] = {
      {"take-lane clip renamed", R"(<Name Value="MIDI" />)", R"(<Name Value="MIDI take" />)", "<TakeLane Id=\"0\">"},
      {"track annotation written", R"(<Annotation Value="" />)", R"(<Annotation Value="verse idea" />)", "<Tracks>"},
      {"clip annotation written", R"(<Annotation Value="" />)", R"(<Annotation Value="keep the breath" />)",
       R"(<Name Value="Kenya Grace - Strangers" />)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    writeSet(xml_);
    auto base = SaveCheckpointWithAuthor(root_, "base", "", "");
    ASSERT_TRUE(base.ok()) << base.error().message();
    ASSERT_TRUE(base->AbletonSets && !base->AbletonSets->front().OriginalBlob.empty())
        << "stored through its portable copy";
    std::string edited = xml_;
    replaceOnce(edited, c.from, c.to, c.anchor);
    writeSet(edited);

    auto status = GetStatus(root_);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->SemanticChanges.empty()) << status->SemanticChanges.front();
    EXPECT_EQ(modified(status->FileChanges), std::vector<std::string>{"Song.als"});
    auto saved = SaveCheckpointWithAuthor(root_, c.edit, "", "");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto changes = ChangesForCheckpoint(root_, *saved);
    ASSERT_TRUE(changes.ok()) << changes.error().message();
    EXPECT_EQ(modified(changes->FileChanges), std::vector<std::string>{"Song.als"});
  }
}

}  // namespace
}  // namespace store
