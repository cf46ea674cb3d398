// Reads every real set of the corpus beside the checkout (when there is one): sets saved by the
// DAW and sets re-serialised by other tools must read and serialise; broken files must give a
// clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/temp_dir.h"

namespace ableton {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SetReaderCorpusTest, RealSetsReadAndSerialise) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int read = 0;
  for (const char* folder : {"als", "als-derived"}) {
    for (const fs::path& file : filesIn(corpus / folder, ".als")) {
      SCOPED_TRACE(file.string());
      base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
      ASSERT_TRUE(manifest.ok()) << manifest.error().message();
      EXPECT_EQ(manifest->Format, "ableton-live-set");
      EXPECT_EQ(manifest->ParserVersion, 13);
      base::Result<std::string> json = base::json::marshal(*manifest, base::json::Style::Indented);
      ASSERT_TRUE(json.ok()) << json.error().message();
      ++read;
    }
  }
  EXPECT_GT(read, 0);
}

TEST(SetReaderCorpusTest, BrokenSetsGiveAClearError) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& file : filesIn(corpus / "bad", ".als")) {
    SCOPED_TRACE(file.string());
    base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
    ASSERT_FALSE(manifest.ok());
    const std::string& message = manifest.error().message();
    EXPECT_TRUE(message.starts_with("read Ableton XML: ") || message.starts_with("parse XML: ")) << message;
  }
}

}  // namespace
}  // namespace ableton
