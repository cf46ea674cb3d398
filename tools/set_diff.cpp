// set_diff: the musical changes between two versions of an Ableton Live set, as the sentences a
// producer reads, in their order; with --json the full change records instead.
//
//   set_diff [--json] <before.als> <after.als>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: set_diff [--json] <before.als> <after.als>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.size() != 2) return usage();

  auto before = ableton::ParseFile(files[0]);
  if (!before.ok()) {
    std::fprintf(stderr, "set_diff: %s\n", before.error().message().c_str());
    return 1;
  }
  auto after = ableton::ParseFile(files[1]);
  if (!after.ok()) {
    std::fprintf(stderr, "set_diff: %s\n", after.error().message().c_str());
    return 1;
  }
  const auto changes = ableton::SummarizeSemanticChanges(&*before, &*after);
  if (json) {
    auto text = base::json::marshal(changes, base::json::Style::Indented);
    if (!text.ok()) {
      std::fprintf(stderr, "set_diff: %s\n", text.error().message().c_str());
      return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
  }
  for (const auto& sentence : ableton::SemanticChangeTexts(changes)) std::printf("%s\n", sentence.c_str());
  return 0;
}
