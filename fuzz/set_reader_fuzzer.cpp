// The set reader on any bytes (gzip or plain XML), and the model it reads written as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::Result<ableton::Manifest> manifest = ableton::ParseBytes(bytes, "/Music/Song Project");
  if (manifest.ok()) (void)base::json::marshal(*manifest);
  return 0;
}
