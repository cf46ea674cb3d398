// The FL Studio reader on any bytes, and the session it reads written as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/daw/flstudio/flp_reader.h"
#include "internal/daw/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // No project root: the reader then looks up no sample file on this machine.
  base::Result<daw::Session> session = daw::flstudio::ParseBytes(bytes, "", "Song.flp");
  if (session.ok()) (void)daw::MarshalSession(*session);
  return 0;
}
