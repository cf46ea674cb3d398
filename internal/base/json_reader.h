// The one JSON reader of the system. Record files, request bodies and service replies are read
// with the same rules: a key matches a field exactly or else without regard to letter case
// (simple case folding); unknown keys are ignored; a missing key or null leaves the field
// as it was (a null list, map or optional becomes empty); when a key occurs twice the later
// value wins; a value of the wrong type, malformed JSON or anything but white space after the
// value is an error. nlohmann::ordered_json is the tokenizer; integers are read as signed or
// unsigned 64-bit integers exactly, never through a double.
//
// Records describe their fields with a free function found by argument-dependent lookup:
//
//   base::Error readJSON(const base::json::Value& v, Track& t) {
//     if (auto err = base::json::expectObject(v, "Track")) return err;
//     if (auto err = base::json::readField(v, "name", t.name)) return err;
//     return base::json::readField(v, "index", t.index);
//   }
//
// or, shorter, with an ObjectReader that keeps the first error:
//
//   base::Error readJSON(const base::json::Value& v, Track& t) {
//     base::json::ObjectReader r(v, "Track");
//     r.field("name", t.name);
//     r.field("index", t.index);
//     return r.error();
//   }
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"

namespace base::json {

using Value = nlohmann::ordered_json;

// Malformed JSON (including trailing data).
inline constexpr ErrorKind kSyntaxError{"json syntax error"};
// A well-formed value that does not fit the field it is read into.
inline constexpr ErrorKind kTypeError{"json type error"};
// Lists and maps whose records would take far more memory than the text they came from.
inline constexpr ErrorKind kTooLarge{"json too large"};

// While one lives, the lists and maps read on this thread may build records of at most a fixed
// allowance plus a multiple of the text's size: a list of many empty objects ("[{},{},...]")
// would otherwise build a full default record from each three bytes of text. unmarshal and
// unmarshalInto open one; without one, reading is not bounded. Scopes nest.
class RecordBudget {
 public:
  explicit RecordBudget(size_t textBytes);
  // A tighter budget: allowance bytes for any text, and bytesPerTextByte times the text beyond.
  RecordBudget(size_t textBytes, size_t bytesPerTextByte, size_t allowance);
  ~RecordBudget();
  RecordBudget(const RecordBudget&) = delete;
  RecordBudget& operator=(const RecordBudget&) = delete;

 private:
  size_t saved_;
  bool savedActive_;
};

// Parses one JSON value; white space may surround it, nothing else. Invalid UTF-8 inside
// strings is replaced by U+FFFD rather than refused, so one bad byte in a name loses nothing
// else of a record.
Result<Value> parse(std::string_view text);

// Checks text exactly as parse does (the same refusals, in the same words) without building the
// value. topLevelKeys, when given, receives the keys of the top-level object's members in the
// text's order, a key given twice once for each time (nothing when the value is no object).
Error validate(std::string_view text, std::vector<std::string>* topLevelKeys = nullptr);

// A bound on the entries of every list stored under one key, at any depth. A text past it is
// refused while it is read, at the first entry too many, so the rest of it never takes memory.
struct ListLimit {
  std::string_view key;
  size_t maxEntries = 0;
  std::string_view message;  // the refusal's text
};
// parse, refusing a text past one of the limits with the kTooLarge kind and that limit's message.
Result<Value> parse(std::string_view text, const std::vector<ListLimit>& limits);

// The members the reader has looked at on this thread while building objects: one per member
// compared in a small object, per slot probed in a large object's index. For tests that bound
// the reader's work by counting it: keys chosen to collide must cost no more than others.
uint64_t memberProbesOnThisThread();

// The error for a value of the wrong JSON type, e.g. "json: cannot unmarshal string into
// value of type integer".
Error typeError(const Value& v, std::string_view wanted);
// The name of the value's JSON type as the errors use it: "string", "number", "object" ...
const char* typeName(const Value& v);
// Success for an object (or null, which a record reader then leaves unchanged); else a type error.
Error expectObject(const Value& v, std::string_view recordName);

// ---- value readers (null is handled by the caller: see decode) --------------------------

Error readJSON(const Value& v, std::string& out);
Error readJSON(const Value& v, bool& out);
Error readJSON(const Value& v, double& out);
Error readJSON(const Value& v, float& out);
Error readJSON(const Value& v, Value& out);  // a raw value, kept as it is
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error readJSON(const Value& v, T& out);
template <class T>
Error readJSON(const Value& v, std::vector<T>& out);
template <class T>
Error readJSON(const Value& v, std::optional<T>& out);
template <class T>
Error readJSON(const Value& v, std::map<std::string, T>& out);

// Reads v into out, null included: null resets an optional and empties a list or map and
// leaves every other value unchanged.
template <class T>
Error decode(const Value& v, T& out);

// The member of object under key (exact match, else the last member whose key equals it under
// simple case folding; an exact match given twice is already merged, later wins); nullptr when
// absent or when object is not an object.
const Value* findMember(const Value& object, std::string_view key);

// Reads the member under key into out; a missing key or null leaves out unchanged (see decode).
// Errors name the field: json: cannot unmarshal string into field "tracks.name" of type integer.
template <class T>
Error readField(const Value& object, std::string_view key, T& out);

// Parses text and reads it into a fresh T.
template <class T>
Result<T> unmarshal(std::string_view text);
// Parses text and reads it into out (fields absent from the text keep their values).
template <class T>
Error unmarshalInto(std::string_view text, T& out);

// Reads the fields of one record, keeping the first error.
class ObjectReader {
 public:
  ObjectReader(const Value& v, std::string_view recordName) : v_(v), err_(expectObject(v, recordName)) {}
  template <class T>
  ObjectReader& field(std::string_view key, T& out) {
    if (err_.ok() && v_.is_object()) err_ = readField(v_, key, out);
    return *this;
  }
  // Read as any field: "if set" matters only to the writer (json_record.h).
  template <class T>
  ObjectReader& fieldIfSet(std::string_view key, T& out) {
    return field(key, out);
  }
  const Error& error() const { return err_; }
  // False when the value was null or an error occurred: nothing further to read.
  bool ok() const { return err_.ok(); }

 private:
  const Value& v_;
  Error err_;
};

// ---- implementation -----------------------------------------------------------------

namespace detail {
// "json: cannot unmarshal X into value of type Y" -> the same error naming the field (or
// "field \"a.b\""); element indexes are written as "[3]".
Error inField(const Error& err, std::string_view segment, bool index);
// Takes count elements of elementSize bytes from the current RecordBudget; an error when it
// cannot (the budget then stays spent, so the read fails as a whole).
Error chargeElements(size_t count, size_t elementSize);
Error outOfRange(const Value& v, std::string_view wanted);
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error readJSON(const Value& v, T& out) {
  constexpr const char* wanted = std::is_signed_v<T> ? "integer" : "unsigned integer";
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return detail::outOfRange(v, wanted);
    out = static_cast<T>(n);
    return {};
  }
  if (v.is_number_integer()) {  // signed and negative
    const auto n = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return detail::outOfRange(v, wanted);
    } else {
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return detail::outOfRange(v, wanted);
      }
    }
    out = static_cast<T>(n);
    return {};
  }
  if (v.is_number_float()) return detail::outOfRange(v, wanted);  // 1.5, 1e3 or past 64 bits
  return typeError(v, wanted);
}

template <class T>
Error readJSON(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return typeError(v, "list");
  if (auto err = detail::chargeElements(v.size(), sizeof(T))) return err;
  std::vector<T> items;
  items.reserve(v.size());
  size_t i = 0;
  for (const auto& item : v) {
    T element{};
    if (auto err = decode(item, element)) return detail::inField(err, std::to_string(i), true);
    items.push_back(std::move(element));
    ++i;
  }
  out = std::move(items);
  return {};
}

template <class T>
Error readJSON(const Value& v, std::optional<T>& out) {
  if (!out) out.emplace();
  return decode(v, *out);
}

template <class T>
Error readJSON(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return typeError(v, "map");
  if (auto err = detail::chargeElements(v.size(), sizeof(T) + sizeof(std::string))) return err;
  // Existing keys stay; each value read replaces the old one whole (a fresh element, as for lists).
  for (const auto& [key, item] : v.items()) {
    T element{};
    if (auto err = decode(item, element)) return detail::inField(err, key, false);
    out[key] = std::move(element);
  }
  return {};
}

template <class T>
struct IsNullable : std::false_type {};
template <class T>
struct IsNullable<std::optional<T>> : std::true_type {};
template <class T>
struct IsNullable<std::vector<T>> : std::true_type {};
template <class T>
struct IsNullable<std::map<std::string, T>> : std::true_type {};

template <class T>
Error decode(const Value& v, T& out) {
  if (v.is_null()) {
    if constexpr (std::is_same_v<T, Value>) {
      out = nullptr;
    } else if constexpr (IsNullable<T>::value) {
      out = T{};
    }
    return {};
  }
  return readJSON(v, out);  // builtin overloads above, records by argument-dependent lookup
}

template <class T>
Error readField(const Value& object, std::string_view key, T& out) {
  const Value* member = findMember(object, key);
  if (member == nullptr) return {};
  if (auto err = decode(*member, out)) return detail::inField(err, key, false);
  return {};
}

template <class T>
Error unmarshalInto(std::string_view text, T& out) {
  RecordBudget budget(text.size());
  auto parsed = parse(text);
  if (!parsed.ok()) return parsed.error();
  return decode(*parsed, out);
}

template <class T>
Result<T> unmarshal(std::string_view text) {
  T out{};
  if (auto err = unmarshalInto(text, out)) return err;
  return out;
}

}  // namespace base::json
