// Diffs the real sets of the corpus beside the checkout (when there is one): every set against
// itself must say nothing, and every pair of sets from one source (named "<source>__<name>.als")
// must compare in both directions without error, with a sentence on every record and records
// that serialise; and a stored model read beside the next set diffs as the model read in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/unicode.h"
#include "internal/testing/temp_dir.h"

namespace ableton {
namespace {

namespace fs = std::filesystem;

struct CorpusSet {
  std::string name;
  Manifest manifest;
};

void expectReadable(const std::vector<SemanticChange>& changes) {
  for (const auto& c : changes) {
    EXPECT_FALSE(base::trimSpace(c.Text).empty()) << c.Kind << " " << c.Action;
  }
  auto json = base::json::marshal(changes);
  EXPECT_TRUE(json.ok()) << json.error().message();
}

// Which ordered pairs of a source's sets one case compares. The two directions run as two cases,
// side by side under ctest: each reads the corpus once, and together they take the time one took.
enum class Direction { kForward, kBackward };

using CorpusGroups = std::map<std::string, std::vector<CorpusSet>>;

// The corpus's sets by source; empty when there is none.
void readCorpus(CorpusGroups& groups) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) return;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus / "als", ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".als") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    auto manifest = ParseFile(file, file.parent_path());
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    const std::string name = file.filename().string();
    const auto sep = name.find("__");
    const std::string group = sep == std::string::npos ? name : name.substr(0, sep);
    groups[group].push_back({name, std::move(*manifest)});
  }
}

void diffCorpus(Direction direction) {
  CorpusGroups groups;
  readCorpus(groups);
  if (groups.empty()) GTEST_SKIP() << "no corpus sets";

  int pairs = 0;
  for (const auto& [group, sets] : groups) {
    if (direction == Direction::kForward) {
      for (const auto& set : sets) {
        SCOPED_TRACE(set.name);
        const auto self = SummarizeSemanticChanges(&set.manifest, &set.manifest);
        EXPECT_TRUE(self.empty()) << (self.empty() ? "" : self.front().Text);
      }
    }
    for (size_t i = 0; i < sets.size(); ++i) {
      for (size_t j = 0; j < sets.size(); ++j) {
        if (direction == Direction::kForward ? j <= i : j >= i) continue;
        SCOPED_TRACE(sets[i].name + " -> " + sets[j].name);
        expectReadable(SummarizeSemanticChanges(&sets[i].manifest, &sets[j].manifest));
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0);
}

// Every set against itself, and each against the later sets of its source.
TEST(SemanticDiffCorpusTest, RealSetsDiffCleanlyForward) { diffCorpus(Direction::kForward); }
// Each set against the earlier sets of its source.
TEST(SemanticDiffCorpusTest, RealSetsDiffCleanlyBackward) { diffCorpus(Direction::kBackward); }

// The head's stored model read beside the set as it is now (as a status reads it) diffs exactly
// as the model read in full: each set against itself and against the next set of its source.
TEST(SemanticDiffCorpusTest, StoredModelsReadBesideTheNextSetDiffAsReadInFull) {
  CorpusGroups groups;
  readCorpus(groups);
  if (groups.empty()) GTEST_SKIP() << "no corpus sets";
  auto records = [](const std::vector<SemanticChange>& changes) {
    auto json = base::json::marshal(changes);
    return json.ok() ? *json : json.error().message();
  };
  int pairs = 0;
  for (const auto& [group, sets] : groups) {
    for (size_t i = 0; i < sets.size(); ++i) {
      auto text = base::json::marshal(sets[i].manifest, base::json::Style::Indented);
      ASSERT_TRUE(text.ok());
      auto full = readManifestJSON(*text);
      ASSERT_TRUE(full.ok()) << full.error().message();
      ReadAgain readAgain = [&](uint64_t offset, uint64_t length) -> base::json::StreamReader::Fill {
        return [&, offset, length](char* out, size_t size) mutable -> base::Result<size_t> {
          const size_t n = std::min<uint64_t>(size, length);
          std::memcpy(out, text->data() + offset, n);
          offset += n;
          length -= n;
          return n;
        };
      };
      for (size_t j = i; j < std::min(i + 2, sets.size()); ++j) {
        SCOPED_TRACE(sets[i].name + " -> " + sets[j].name);
        const Manifest& now = sets[j].manifest;
        base::json::StreamReader s(*text);
        auto beside = readManifestJSONBeside(s, text->size(), now, elementDigests(now), readAgain);
        ASSERT_TRUE(beside.ok()) << beside.error().message();
        EXPECT_EQ(records(SummarizeSemanticChanges(&beside->Model, &now, &beside->NotesInKnown)),
                  records(SummarizeSemanticChanges(&*full, &now)));
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 0);
}

}  // namespace
}  // namespace ableton
