// The semantic diff of two sets. The input holds both sets, split at the first line that
// reads "--after--"; without one, the set is compared with an empty set and with itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"

namespace {

constexpr std::string_view kSeparator = "\n--after--\n";

void compare(const ableton::Manifest* before, const ableton::Manifest* after) {
  (void)ableton::SemanticChangeTexts(ableton::SummarizeSemanticChanges(before, after));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find(kSeparator);
  if (split == std::string_view::npos) {
    base::Result<ableton::Manifest> set = ableton::ParseBytes(bytes);
    if (!set.ok()) return 0;
    const ableton::Manifest empty;
    compare(&empty, &*set);
    compare(&*set, &empty);
    compare(&*set, &*set);
    return 0;
  }
  base::Result<ableton::Manifest> before = ableton::ParseBytes(bytes.substr(0, split));
  base::Result<ableton::Manifest> after = ableton::ParseBytes(bytes.substr(split + kSeparator.size()));
  if (!before.ok() || !after.ok()) return 0;
  compare(&*before, &*after);
  compare(&*after, &*before);
  return 0;
}
