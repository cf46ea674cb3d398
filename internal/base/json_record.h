// A record's JSON keys, listed once for the writer and both readers, so a key cannot be spelled
// one way when written and another when read (which loses the field on a round trip):
//
//   template <class Fields> void recordFields(Fields& f, Track& t) {
//     f.fieldIfSet("routing", t.routing)   // written only when set (json_writer.h's "empty")
//         .field("index", t.index);        // always written
//   }
//   void writeJSON(base::json::Writer& w, const Track& t) { base::json::writeRecord(w, t); }
//   base::Error readJSON(const base::json::Value& v, Track& t) { return base::json::readRecord(v, "Track", t); }
//   base::Error readJSON(base::json::StreamReader& s, Track& t) { return base::json::readRecord(s, "Track", t); }
//
// The writer writes the keys in the order listed, which is the stored format; the readers take
// any order and read an "if set" field like any other.
#pragma once

#include <string_view>

#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"

namespace base::json {

// Writes the fields a record lists, between the braces writeRecord puts around them.
class FieldWriter {
 public:
  explicit FieldWriter(Writer& w) : w_(w) {}
  template <class T>
  FieldWriter& field(std::string_view key, const T& value) {
    json::field(w_, key, value);
    return *this;
  }
  template <class T>
  FieldWriter& fieldIfSet(std::string_view key, const T& value) {
    json::fieldIfSet(w_, key, value);
    return *this;
  }

 private:
  Writer& w_;
};

template <class T>
void writeRecord(Writer& w, const T& record) {
  FieldWriter fields(w);
  w.beginObject();
  // One list serves reading and writing, so it takes the record as the readers do; FieldWriter
  // only reads through it.
  recordFields(fields, const_cast<T&>(record));
  w.endObject();
}

}  // namespace base::json
