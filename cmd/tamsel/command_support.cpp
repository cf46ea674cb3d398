#include "cmd/tamsel/commands.h"

#include "internal/base/quote.h"

namespace tamsel {

std::string folderArg(const std::vector<std::string>& positionals) {
  return positionals.empty() ? std::string(".") : positionals.front();
}

std::string joinWords(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  std::string joined;
  for (auto it = begin; it != end; ++it) {
    if (it != begin) joined += ' ';
    joined += *it;
  }
  return joined;
}

void printSummary(const std::vector<std::string>& sentences, Console& console) {
  if (sentences.empty()) return;
  console.out << "What changed:\n";
  for (const std::string& sentence : sentences) console.out << "  - " << base::escapeControls(sentence) << '\n';
}

}  // namespace tamsel
