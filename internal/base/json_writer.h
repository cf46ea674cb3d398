// The one JSON writer of the system. Record files and content identifiers hash its bytes, so
// its output is a file format: object keys in the order the record writes them, map keys
// sorted by bytes, the escaping and number forms below, compact or two-space indented.
//
// Records describe their fields through a free function found by argument-dependent lookup (a
// record that is read back as well lists its keys once, for both sides: json_record.h):
//
//   void writeJSON(base::json::Writer& w, const Track& t) {
//     w.beginObject();
//     base::json::fieldIfSet(w, "routing", t.routing);   // left out when empty
//     base::json::field(w, "index", t.index);            // always written
//     w.endObject();
//   }
//
// Empty, for fields written "if set": "", 0, false, an absent optional, a null or empty list or map.
// A nested record (not optional) is never empty. A std::vector is always written as an array
// ([] when empty); a list that can be null is a std::optional<std::vector<T>> (absent = null).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"

namespace base::json {

enum class Style { Compact, Indented };

class Writer {
 public:
  // Where the text of a large value goes piece by piece, so it need not be held whole.
  using Sink = std::function<void(std::string_view piece)>;

  explicit Writer(Style style = Style::Compact) : style_(style) {}
  // Hands the text to the sink whenever a piece of about kSinkPiece bytes is ready; text()
  // then holds only what is not handed over yet, and flush() hands over the rest.
  Writer(Style style, Sink sink) : style_(style), sink_(std::move(sink)) {}
  static constexpr size_t kSinkPiece = 1 << 20;

  // Hands the text of every object written depth containers deep to tap as well, as it stands
  // in the whole text, piece by piece (end set on its last piece), with the key of the member
  // that holds it (for depth 2: the elements of the lists of a top-level object, by list).
  using ObjectTap = std::function<void(std::string_view key, std::string_view piece, bool end)>;
  void tapObjects(size_t depth, ObjectTap tap);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  // key(name) then string(text), the same bytes: a short plain member in one append, for the
  // hundreds of thousands of notes and points of a large model.
  void stringMember(std::string_view name, std::string_view text);

  void string(std::string_view text);
  void integer(int64_t value);
  void unsignedInteger(uint64_t value);
  // NaN and the infinities cannot be written: they fail the whole serialisation.
  void number(double value);
  // A 32-bit number is written in the shortest form at its own precision (0.1f as 0.1).
  void number(float value);
  void boolean(bool value);
  void null();
  // Inserts an already serialised compact value (for pass-through of stored JSON).
  void raw(std::string_view json);

  // The first failure of the serialisation; the text is unusable when set.
  const Error& error() const { return error_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void flush();

 private:
  void beforeValue();
  void newline();
  // Writes a number's text, or null and the failure when it has none (NaN, the infinities).
  void formattedNumber(const Result<std::string>& text);

  Style style_;
  Sink sink_;
  std::string out_;
  Error error_;
  // One entry per open container: number of elements written so far.
  std::vector<int> counts_;
  bool afterKey_ = false;
  ObjectTap tap_;
  size_t tapDepth_ = 0;
  std::string tapKey_;
  size_t tapStart_ = std::string::npos;  // where the tapped object's text not handed over starts
};

// Appends text as a JSON string literal with the system's escaping.
void appendQuoted(std::string& out, std::string_view text);
// The shortest text that reads back to value, in the JSON number form; fails for NaN/Inf.
Result<std::string> formatNumber(double value);
Result<std::string> formatNumber(float value);

// ---- values ---------------------------------------------------------------------------

inline void writeJSON(Writer& w, const std::string& v) { w.string(v); }
inline void writeJSON(Writer& w, std::string_view v) { w.string(v); }
inline void writeJSON(Writer& w, const char* v) { w.string(v); }
inline void writeJSON(Writer& w, bool v) { w.boolean(v); }
inline void writeJSON(Writer& w, double v) { w.number(v); }
inline void writeJSON(Writer& w, float v) { w.number(v); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void writeJSON(Writer& w, T v) {
  if constexpr (std::is_signed_v<T>) {
    w.integer(static_cast<int64_t>(v));
  } else {
    w.unsignedInteger(static_cast<uint64_t>(v));
  }
}
template <class T>
void writeJSON(Writer& w, const std::optional<T>& v) {
  if (v) {
    writeJSON(w, *v);
  } else {
    w.null();
  }
}
template <class T>
void writeJSON(Writer& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) writeJSON(w, item);
  w.endArray();
}
template <class T>
void writeJSON(Writer& w, const std::map<std::string, T>& map) {
  // std::map<std::string> already iterates in ascending byte order.
  w.beginObject();
  for (const auto& [k, v] : map) {
    w.key(k);
    writeJSON(w, v);
  }
  w.endObject();
}

// ---- emptiness for "if set" fields ----------------------------------------------------

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(double v) { return v == 0; }
inline bool isEmpty(float v) { return v == 0; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
bool isEmpty(const T& v) {
  return v == 0;
}
template <class T>
bool isEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool isEmpty(const std::map<std::string, T>& v) {
  return v.empty();
}
// A list or map that can be null is empty both when null and when set but without elements.
template <class T>
bool isEmpty(const std::optional<std::vector<T>>& v) {
  return !v.has_value() || v->empty();
}
template <class T>
bool isEmpty(const std::optional<std::map<std::string, T>>& v) {
  return !v.has_value() || v->empty();
}
// Records are never empty.
template <class T>
bool isEmpty(const T&) {
  return false;
}

// ---- fields ---------------------------------------------------------------------------

template <class T>
void field(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  writeJSON(w, value);
}

template <class T>
void fieldIfSet(Writer& w, std::string_view name, const T& value) {
  if (isEmpty(value)) return;
  field(w, name, value);
}

// Serialises a value with its writeJSON; a NaN or infinity inside fails the whole value.
template <class T>
Result<std::string> marshal(const T& value, Style style = Style::Compact) {
  Writer w(style);
  writeJSON(w, value);
  if (w.error()) return w.error();
  return w.take();
}

// Serialises a value as marshal does, handing the text to the sink piece by piece. On a failure
// (a NaN or infinity inside) the sink may already have had part of the text.
template <class T>
Error marshalTo(const T& value, Style style, Writer::Sink sink) {
  Writer w(style, std::move(sink));
  writeJSON(w, value);
  w.flush();
  return w.error();
}

}  // namespace base::json
