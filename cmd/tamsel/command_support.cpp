#include "cmd/tamsel/commands.h"

#include "internal/base/quote.h"

namespace tamsel {

base::Result<std::string> folderArg(const FlagSet& flags, std::ostream& err) {
  if (base::Error refused = flags.refuseExtraPositionals(1, "one project folder", err)) return refused;
  return flags.positionals().empty() ? std::string(".") : flags.positionals().front();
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
