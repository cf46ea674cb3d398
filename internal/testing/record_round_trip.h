// A record's JSON read and written again. Given a text that sets every key of the record, the
// bytes come back unchanged only when the writer and the reader know the same keys, spelled the
// same way, and the writer keeps their stored order: a key the reader misses is lost here.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace testing_support {

// The text as the record writes it after reading it, or the error of either step.
template <class Record>
std::string rewrittenRecord(std::string_view text) {
  auto read = base::json::unmarshal<Record>(text);
  if (!read.ok()) return "read: " + read.error().message();
  auto written = base::json::marshal(*read);
  if (!written.ok()) return "write: " + written.error().message();
  return *written;
}

// One row of a table of records: its name, a text that sets every key, and its round trip.
struct RecordText {
  const char* name;
  std::string_view text;
  std::string (*rewrite)(std::string_view);
};

}  // namespace testing_support
