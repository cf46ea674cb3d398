// The set reader with the fast XML scanner against expat alone: the same model JSON, or the same
// error, for any bytes (gzip or plain XML).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"

namespace {

std::string modelOrError(std::string_view bytes, ableton::XmlReaderChoice reader) {
  base::Result<ableton::Manifest> manifest = ableton::ParseBytesWith(bytes, "/Music/Song Project", reader);
  if (!manifest.ok()) return "error: " + manifest.error().message();
  base::Result<std::string> json = base::json::marshal(*manifest);
  return json.ok() ? *json : "json error: " + json.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (modelOrError(bytes, ableton::XmlReaderChoice::Fast) != modelOrError(bytes, ableton::XmlReaderChoice::Expat)) {
    std::abort();
  }
  return 0;
}
