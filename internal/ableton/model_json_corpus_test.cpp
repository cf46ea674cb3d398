// Every real set of the corpus (when there is one beside the checkout): its model's stored JSON
// reads back through the streaming reader into the model the tree reader gives, and writes the
// very same bytes again, as stored models are hashed and uploaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/temp_dir.h"

namespace ableton {
namespace {

namespace fs = std::filesystem;

TEST(ModelJsonCorpusTest, StreamedReadOfStoredModelsWritesTheSameBytes) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int checked = 0;
  for (const char* folder : {"als", "als-derived"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus / folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".als") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      auto model = ParseFile(file, file.parent_path());
      ASSERT_TRUE(model.ok()) << model.error().message();
      for (auto style : {base::json::Style::Indented, base::json::Style::Compact}) {
        auto stored = base::json::marshal(*model, style);
        ASSERT_TRUE(stored.ok());
        auto streamed = readManifestJSON(*stored);
        ASSERT_TRUE(streamed.ok()) << streamed.error().message();
        auto tree = base::json::unmarshal<Manifest>(*stored);
        ASSERT_TRUE(tree.ok()) << tree.error().message();
        EXPECT_TRUE(*streamed == *tree);
        EXPECT_TRUE(*streamed == *model);  // a model kept after a save equals one read back
        auto again = base::json::marshal(*streamed, style);
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(*again == *stored);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace ableton
