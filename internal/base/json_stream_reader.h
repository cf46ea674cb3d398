// A JSON reader that fills records as it walks the text, without building a tree first. A set
// model's JSON can be a hundred megabytes; a tree of it takes several times that, and a second
// copy of the text besides. This reader holds one value's text at a time (a file is read in
// small chunks) and follows the rules of json_reader.h: keys match exactly or else under simple
// case folding, unknown keys are skipped, null or a missing key keeps the field (a null list,
// map or optional becomes empty), a later key wins over an earlier one, a value of the wrong
// type names its field, invalid UTF-8 and lone surrogate escapes in strings read as U+FFFD,
// and lists and maps are charged to the thread's RecordBudget.
//
// A record gives its fields once, for both readers and its writer, as a template found by
// argument-dependent lookup (json_record.h shows one).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"

namespace base::json {

class StreamReader {
 public:
  // Puts up to size bytes at out and returns how many; 0 at the end of the input.
  using Fill = std::function<Result<size_t>(char* out, size_t size)>;

  explicit StreamReader(std::string_view text);
  explicit StreamReader(Fill fill);

  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };

  // The kind of the next value, after white space; false on malformed or missing input.
  bool peek(Kind& kind);
  bool readNull();
  bool readBool(bool& out);
  bool readString(std::string& out);
  // The number's text as it stands (grammar checked).
  bool readNumber(std::string& text);
  bool beginObject();
  // The next member's key; false at the end of the object (then consumed) or on failure.
  bool nextKey(std::string& key);
  bool beginArray();
  // True when another element follows; false at the end of the array (then consumed) or on failure.
  bool nextElement();
  // Skips one value of any depth without keeping it.
  bool skipValue();
  // Where the next value starts, counted in bytes from the start of the input.
  uint64_t valueOffset();
  // Skips one value, handing its exact text to tap piece by piece. Only the strings and the
  // nesting are followed, not the grammar inside: for text that is compared byte for byte with
  // known good text, or read again in full when it differs.
  bool skipValueText(const std::function<void(std::string_view piece)>& tap);
  // Succeeds when nothing but white space is left.
  bool finish();

  bool failed() const { return !err_.ok(); }
  const Error& error() const { return err_; }
  // Records the first failure; later ones are dropped.
  void fail(Error err);

 private:
  int peekChar();  // the next byte, or -1 at the end of the input (or on a read failure)
  void skipSpace();
  bool expect(char c);
  bool expectWord(std::string_view word);
  bool syntaxError(std::string_view what);
  bool refill();
  // The common case of a string after its opening quote: all of it plain text inside the window.
  // False, having read nothing, otherwise.
  bool takePlainString(std::string& out);
  // The four hex digits of a unicode escape, as one UTF-16 unit.
  bool readEscapedUnit(int& unit);

  std::string_view text_;  // the window being read
  size_t pos_ = 0;
  size_t consumed_ = 0;  // bytes before the window
  Fill fill_;
  std::string buffer_;
  bool ended_ = false;
  struct Container {
    bool first;  // no member read yet
    bool object;
  };
  std::vector<Container> open_;
  Error err_;
};

// The JSON type name of a kind as the errors use it.
const char* kindName(StreamReader::Kind kind);

Error readJSON(StreamReader& s, std::string& out);
Error readJSON(StreamReader& s, bool& out);
Error readJSON(StreamReader& s, double& out);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error readJSON(StreamReader& s, T& out);
template <class T>
Error readJSON(StreamReader& s, std::vector<T>& out);
template <class T>
Error readJSON(StreamReader& s, std::optional<T>& out);
template <class T>
Error readJSON(StreamReader& s, std::map<std::string, T>& out);

// Reads the next value into out; null resets an optional and empties a list or map and leaves
// every other value unchanged.
template <class T>
Error decode(StreamReader& s, T& out);

// While one lives, a list read on this thread under one of the limits' keys (at any depth) is
// refused at its first entry past that limit, with the limit's message and kTooLarge, as
// parse(text, limits) refuses it. Scopes do not nest.
class ListLimitScope {
 public:
  explicit ListLimitScope(const std::vector<ListLimit>& limits);
  ~ListLimitScope();
  ListLimitScope(const ListLimitScope&) = delete;
  ListLimitScope& operator=(const ListLimitScope&) = delete;
};

namespace detail {
// The limit of the list about to be read under key, or null; the list's reader takes it.
void expectListUnder(std::string_view key);
const ListLimit* takeListLimit();
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsList<std::optional<std::vector<T>>> : std::true_type {};
}  // namespace detail

// The fields of one record from its members, in text order; for each member the first field
// whose key matches reads it, and a member no field takes is skipped.
class MemberReader {
 public:
  MemberReader(StreamReader& s, std::string_view key) : s_(s), key_(key), keyAscii_(isAsciiText(key)) {}
  template <class T>
  MemberReader& field(std::string_view name, T& out) {
    if (taken_ || !keyMatches(name)) return *this;
    taken_ = true;
    if constexpr (detail::IsList<T>::value) detail::expectListUnder(name);
    if (auto err = decode(s_, out)) err_ = detail::inField(err, name, false);
    if constexpr (detail::IsList<T>::value) detail::takeListLimit();  // a null list reads none
    return *this;
  }
  template <class T>
  MemberReader& fieldIfSet(std::string_view name, T& out) {
    return field(name, out);
  }
  bool taken() const { return taken_; }
  const Error& error() const { return err_; }

 private:
  static bool isAsciiText(std::string_view text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }
  bool keyMatches(std::string_view name) const;
  StreamReader& s_;
  std::string_view key_;
  // Known once per member: a record asks every one of its fields whether the key is theirs.
  bool keyAscii_;
  bool taken_ = false;
  Error err_;
};

// A record through its recordFields: from a tree ...
template <class T>
Error readRecord(const Value& v, std::string_view recordName, T& out) {
  ObjectReader r(v, recordName);
  if (r.ok() && v.is_object()) recordFields(r, out);
  return r.error();
}

// ... or from the stream (the caller has handled null).
template <class T>
Error readRecord(StreamReader& s, std::string_view recordName, T& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kObject) {
    return Error::New("json: cannot unmarshal " + std::string(kindName(kind)) + " into value of type " +
                          std::string(recordName),
                      &kTypeError);
  }
  if (!s.beginObject()) return s.error();
  std::string key;
  while (s.nextKey(key)) {
    MemberReader member(s, key);
    recordFields(member, out);
    if (member.error()) return member.error();
    if (s.failed()) return s.error();
    if (!member.taken() && !s.skipValue()) return s.error();
  }
  return s.error();
}

// Reads one whole value into a fresh T, under a RecordBudget of textBytes (the size of the
// input, when known).
template <class T>
Result<T> unmarshalStream(StreamReader& s, size_t textBytes) {
  RecordBudget budget(textBytes);
  T out{};
  if (auto err = decode(s, out)) {
    if (s.failed()) return s.error();
    return err;
  }
  if (!s.finish()) return s.error();
  return out;
}

// ---- implementation -----------------------------------------------------------------

namespace detail {
Error streamTypeError(StreamReader::Kind kind, std::string_view wanted);
// The integer a number's text stands for, as an error for fractions, exponents and values past
// 64 bits ("json: cannot unmarshal number 1.5 into value of type integer").
Error integerOfText(std::string_view text, bool isSigned, int64_t& signedOut, uint64_t& unsignedOut);
Error streamOutOfRange(std::string_view text, std::string_view wanted);
// Elements are charged one at a time, as the list goes: the count is how far it got.
Error streamTooLarge(size_t elements);
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error readJSON(StreamReader& s, T& out) {
  constexpr const char* wanted = std::is_signed_v<T> ? "integer" : "unsigned integer";
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kNumber) return detail::streamTypeError(kind, wanted);
  std::string text;
  if (!s.readNumber(text)) return s.error();
  int64_t n = 0;
  uint64_t u = 0;
  if (auto err = detail::integerOfText(text, std::is_signed_v<T>, n, u)) return err;
  if constexpr (std::is_signed_v<T>) {
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return detail::streamOutOfRange(text, wanted);
    }
    out = static_cast<T>(n);
  } else {
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return detail::streamOutOfRange(text, wanted);
    out = static_cast<T>(u);
  }
  return {};
}

template <class T>
Error readJSON(StreamReader& s, std::vector<T>& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kArray) return detail::streamTypeError(kind, "list");
  const ListLimit* limit = detail::takeListLimit();
  if (!s.beginArray()) return s.error();
  // A long list (a clip's notes: hundreds of thousands) is gathered in blocks of about 64 KiB
  // and moved once into a list of its exact size. Doubling would leave up to half the list
  // unused, and touch about twice its final size in fresh memory as it grows.
  constexpr size_t kBlock = std::max<size_t>(1, (size_t{64} << 10) / sizeof(T));
  std::vector<T> items;
  std::vector<std::vector<T>> blocks;  // after the first block, when the list is longer
  for (size_t i = 0; s.nextElement(); ++i) {
    if (limit != nullptr && i >= limit->maxEntries) return Error::New(std::string(limit->message), &kTooLarge);
    if (detail::chargeElements(1, sizeof(T))) return detail::streamTooLarge(i + 1);
    std::vector<T>* block = &items;
    if (items.size() >= kBlock) {
      if (blocks.empty() || blocks.back().size() == kBlock) blocks.emplace_back().reserve(kBlock);
      block = &blocks.back();
    }
    // Filled in place: a record is moved only when its list grows.
    if (auto err = decode(s, block->emplace_back())) return detail::inField(err, std::to_string(i), true);
  }
  if (s.failed()) return s.error();
  if (!blocks.empty()) {
    std::vector<T> whole;
    whole.reserve(items.size() + (blocks.size() - 1) * kBlock + blocks.back().size());
    std::move(items.begin(), items.end(), std::back_inserter(whole));
    for (std::vector<T>& block : blocks) {
      std::move(block.begin(), block.end(), std::back_inserter(whole));
      std::vector<T>().swap(block);  // each block's memory serves the next one at once
    }
    items = std::move(whole);
  }
  out = std::move(items);
  return {};
}

template <class T>
Error readJSON(StreamReader& s, std::optional<T>& out) {
  if (!out) out.emplace();
  return decode(s, *out);
}

template <class T>
Error readJSON(StreamReader& s, std::map<std::string, T>& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kObject) return detail::streamTypeError(kind, "map");
  if (!s.beginObject()) return s.error();
  std::string key;
  while (s.nextKey(key)) {
    if (detail::chargeElements(1, sizeof(T) + sizeof(std::string))) return detail::streamTooLarge(out.size() + 1);
    T element{};
    if (auto err = decode(s, element)) return detail::inField(err, key, false);
    out[key] = std::move(element);
  }
  return s.error();
}

template <class T>
Error decode(StreamReader& s, T& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind == StreamReader::Kind::kNull) {
    if constexpr (IsNullable<T>::value) out = T{};
    return s.readNull() ? Error{} : s.error();
  }
  return readJSON(s, out);  // builtin overloads above, records by argument-dependent lookup
}

}  // namespace base::json
