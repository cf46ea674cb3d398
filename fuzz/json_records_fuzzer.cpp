// The JSON record readers: the first byte picks the record, the rest is its text. A record that
// reads is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/daw/session.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/config.h"
#include "internal/store/ideas/ideas.h"

namespace {

template <class T>
void readWriteRead(std::string_view text) {
  base::Result<T> record = base::json::unmarshal<T>(text);
  if (!record.ok()) return;
  base::Result<std::string> written = base::json::marshal(*record);
  if (!written.ok()) return;  // values the writer refuses (such as numbers out of range)
  if (!base::json::unmarshal<T>(*written).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0: readWriteRead<store::Commit>(text); break;
    case 1: readWriteRead<store::Config>(text); break;
    case 2: readWriteRead<store::Idea>(text); break;
    case 3: readWriteRead<ableton::Manifest>(text); break;
    case 4: readWriteRead<std::vector<ableton::SemanticChange>>(text); break;
    case 5: readWriteRead<daw::Session>(text); break;
    default: (void)base::json::parse(text); break;
  }
  return 0;
}
