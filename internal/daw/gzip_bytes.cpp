#include "internal/daw/gzip_bytes.h"

namespace daw {

base::GzipOptions SetGzipOptions() {
  // Written sets and portable copies are identified by the hash of these bytes, so every header
  // field is fixed: default level, time 0, OS byte 255, no name or comment.
  base::GzipOptions options;
  options.level = -1;
  options.modificationTime = 0;
  options.operatingSystem = 255;
  return options;
}

base::Result<std::string> GzipBytes(std::string_view data) { return base::gzipBytes(data, SetGzipOptions()); }

}  // namespace daw
