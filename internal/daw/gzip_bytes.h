// Sets compressed the same way on every machine: written sets and portable copies are
// identified by the hash of their gzip bytes.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/gzip.h"

namespace daw {

// One gzip member of the whole input at the default level, with a fixed header (no name, no
// comment, time 0, OS byte 255), so the same bytes come out on every machine.
base::Result<std::string> GzipBytes(std::string_view data);
// The options of GzipBytes, for a set compressed piece by piece (base::GzipWriter).
base::GzipOptions SetGzipOptions();

}  // namespace daw
