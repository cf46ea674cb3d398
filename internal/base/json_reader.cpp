#include "internal/base/json_reader.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/keyed_digest.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace base::json {

namespace {

// Deeper nesting than any record of ours is refused before parsing, so that copying or
// walking a hostile value cannot exhaust the stack.
constexpr int kMaxDepth = 10000;

bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The value of four hexadecimal digits at text[i], or -1.
int hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int value = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// A Unicode escape of half a surrogate pair without its other half is well-formed JSON that stands for
// no character; other writers (JavaScript among them) produce it from cut strings. It reads as
// U+FFFD, like an invalid byte, instead of failing the whole value. The escape keeps its length,
// so only the four digits change.
void replaceLoneSurrogateEscapes(std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape
      continue;
    }
    const int unit = hex4(text, i + 2);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const bool paired = i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                          hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
      if (paired) {
        i += 11;
        continue;
      }
      text.replace(i + 2, 4, "fffd");
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      text.replace(i + 2, 4, "fffd");
    }
    if (unit >= 0) i += 5;
  }
}

bool mayHoldSurrogateEscape(std::string_view text) {
  for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

std::string replaceInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const auto rest = text.substr(i);
    const auto d = decodeRune(rest);
    if (d.rune == kRuneError && d.size == 1 && static_cast<unsigned char>(rest[0]) >= 0x80) {
      appendRune(out, kRuneError);
    } else {
      out.append(rest.substr(0, d.size));
    }
    i += d.size;
  }
  return out;
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is a clear sentence.
std::string cleanMessage(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  // The parser's message quotes the token it stopped at, which may be the rest of the file.
  return "json: " + shortenMessage(text);
}

// Records of lists and maps may take this much memory for any text, and this many times the
// text's size beyond it. Real records take a few times their text; a default record built from
// "{}" takes hundreds of times its three bytes.
constexpr size_t kRecordAllowance = size_t{64} << 20;
constexpr size_t kRecordBytesPerTextByte = 32;

thread_local size_t recordBudgetLeft = 0;
thread_local bool recordBudgetActive = false;

thread_local uint64_t memberProbes = 0;

constexpr std::string_view kUnmarshalPrefix = "json: cannot unmarshal ";
constexpr std::string_view kIntoValue = " into value of type ";
constexpr std::string_view kIntoField = " into field \"";

}  // namespace

RecordBudget::RecordBudget(size_t textBytes) : RecordBudget(textBytes, kRecordBytesPerTextByte, kRecordAllowance) {}

RecordBudget::RecordBudget(size_t textBytes, size_t bytesPerTextByte, size_t allowance)
    : saved_(recordBudgetLeft), savedActive_(recordBudgetActive) {
  const size_t scaled = bytesPerTextByte != 0 && textBytes > (SIZE_MAX - allowance) / bytesPerTextByte
                            ? SIZE_MAX
                            : allowance + textBytes * bytesPerTextByte;
  recordBudgetLeft = scaled;
  recordBudgetActive = true;
}

RecordBudget::~RecordBudget() {
  recordBudgetLeft = saved_;
  recordBudgetActive = savedActive_;
}

namespace {

// Thrown out of the counting pass to stop reading at the first list entry past its bound.
struct ListTooLong {
  std::string_view message;
};

// Counts the entries of every open list as a first pass over the text meets them, so that a
// reply is refused at the first entry past a bound before any of it is built. A pass of its own,
// not the DOM parser's callback: that parser searches a list's entries at each entry's end, which
// made a list of 50,000 objects take over a minute.
class ListCounter final : public nlohmann::json_sax<Value> {
 public:
  explicit ListCounter(const std::vector<ListLimit>& limits) : limits_(limits) {}

  bool null() override { return entry(); }
  bool boolean(bool) override { return entry(); }
  bool number_integer(number_integer_t) override { return entry(); }
  bool number_unsigned(number_unsigned_t) override { return entry(); }
  bool number_float(number_float_t, const string_t&) override { return entry(); }
  bool string(string_t&) override { return entry(); }
  bool binary(binary_t&) override { return entry(); }
  bool start_object(std::size_t) override {
    entry();
    open_.push_back(Open{false, {}, 0, nullptr});
    return true;
  }
  bool key(string_t& key) override {
    if (!open_.empty()) open_.back().key = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    entry();
    const ListLimit* limit = nullptr;
    if (!open_.empty() && !open_.back().isList) {
      for (const ListLimit& l : limits_) {
        if (l.key == open_.back().key) limit = &l;
      }
    }
    open_.push_back(Open{true, {}, 0, limit});
    return true;
  }
  bool end_array() override { return close(); }
  // The parse that builds the value reports a broken text in its own words.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    bool isList;
    std::string key;  // of an object: the key read last
    size_t entries;
    const ListLimit* limit;
  };
  bool entry() {
    if (open_.empty() || !open_.back().isList) return true;
    Open& list = open_.back();
    if (++list.entries > (list.limit ? list.limit->maxEntries : SIZE_MAX)) throw ListTooLong{list.limit->message};
    return true;
  }
  bool close() {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
  const std::vector<ListLimit>& limits_;
  std::vector<Open> open_;
};

// Builds the value from the parser's events. nlohmann's own builder inserts each key of an
// ordered object by searching the keys before it, which made an object of 80,000 keys take
// over a minute. Here a large object's keys are found through a hash index of their places
// (open addressing: no allocation per key, no key copied), so reading costs time linear in the
// text. The index hashes under a key drawn at random for the process: the texts come from peers,
// services and shared folders, and keys shaped to collide under a fixed hash made reading
// quadratic again. The keys keep the order of the text (records and replies are written back and
// hashed in it); a key given twice keeps its first place and takes the later value, as before.
class ValueBuilder final : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t& v) override { return put(Value(std::move(v))); }
  bool start_object(std::size_t) override {
    open_.push_back(Open{Value::object(), {}, {}});
    return true;
  }
  bool key(string_t& key) override {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open_.push_back(Open{Value::array(), {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message_ = e.what();
    return false;
  }

  const std::string& message() const { return message_; }
  Value take() { return std::move(root_); }

 private:
  using Members = Value::object_t::Container;
  // Objects up to this many keys are searched key by key: cheaper than an index for the small
  // records that make up nearly every text.
  static constexpr size_t kIndexFrom = 16;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  struct Open {
    Value value;
    std::string key;              // of an object: the key whose value comes next
    std::vector<uint32_t> slots;  // of a large object: places of its members, open addressing
  };

  static Members& membersOf(Open& object) {
    return static_cast<Members&>(object.value.get_ref<Value::object_t&>());
  }

  static size_t slotOf(const std::string& key, size_t mask) { return static_cast<size_t>(keyedHash(key)) & mask; }

  // At least four slots a member: rebuilt, twice as large, once half of them are taken.
  static void reindex(Open& object) {
    const Members& members = membersOf(object);
    size_t size = 64;
    while (size < members.size() * 4) size *= 2;
    object.slots.assign(size, kEmpty);
    for (size_t i = 0; i < members.size(); ++i) {
      size_t slot = slotOf(members[i].first, size - 1);
      for (++memberProbes; object.slots[slot] != kEmpty; ++memberProbes) slot = (slot + 1) & (size - 1);
      object.slots[slot] = static_cast<uint32_t>(i);
    }
  }

  bool put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.get_ref<Value::array_t&>().push_back(std::move(v));
      return true;
    }
    Members& members = membersOf(parent);
    size_t emptySlot = 0;
    if (parent.slots.empty()) {
      for (auto& member : members) {
        ++memberProbes;
        if (member.first == parent.key) {
          member.second = std::move(v);
          return true;
        }
      }
    } else {
      const size_t mask = parent.slots.size() - 1;
      for (size_t slot = slotOf(parent.key, mask);; slot = (slot + 1) & mask) {
        ++memberProbes;
        const uint32_t at = parent.slots[slot];
        if (at == kEmpty) {
          emptySlot = slot;
          break;
        }
        if (members[at].first == parent.key) {
          members[at].second = std::move(v);
          return true;
        }
      }
    }
    members.emplace_back(std::move(parent.key), std::move(v));
    if (!parent.slots.empty()) {
      parent.slots[emptySlot] = static_cast<uint32_t>(members.size() - 1);
      if (members.size() * 2 > parent.slots.size()) reindex(parent);
    } else if (members.size() > kIndexFrom) {
      reindex(parent);
    }
    return true;
  }

  bool close() {
    Value done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> open_;
  Value root_;
  std::string message_;
};

}  // namespace

namespace json_reader_detail {

// Reads a text's events without building anything: the top-level object's keys are all it keeps.
class TopLevelKeys final : public nlohmann::json_sax<Value> {
 public:
  explicit TopLevelKeys(std::vector<std::string>* keys) : keys_(keys) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1 && keys_ != nullptr) keys_->push_back(std::move(key));
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message_ = e.what();
    return false;
  }
  const std::string& message() const { return message_; }

 private:
  std::vector<std::string>* keys_;
  int depth_ = 0;
  std::string message_;
};

// The text as the parser reads it: refused when nested too deep, invalid UTF-8 and lone
// surrogate escapes replaced (into repaired, when anything needs replacing).
Result<std::string_view> readableText(std::string_view text, std::string& repaired) {
  if (tooDeep(text)) return Error::New("json: exceeded max depth", &kSyntaxError);
  if (!validUTF8(text)) {
    repaired = replaceInvalidUTF8(text);
    text = repaired;
  }
  if (mayHoldSurrogateEscape(text)) {
    if (repaired.empty()) repaired = std::string(text);
    replaceLoneSurrogateEscapes(repaired);
    text = repaired;
  }
  return text;
}

}  // namespace json_reader_detail

namespace {

Result<Value> parseChecked(std::string_view original, const std::vector<ListLimit>* limits) {
  std::string repaired;
  Result<std::string_view> readable = json_reader_detail::readableText(original, repaired);
  if (!readable.ok()) return readable.error();
  const std::string_view text = *readable;
  try {
    if (limits != nullptr && !limits->empty()) {
      ListCounter counter(*limits);
      Value::sax_parse(text.begin(), text.end(), &counter);
    }
    ValueBuilder builder;
    if (!Value::sax_parse(text.begin(), text.end(), &builder)) {
      return Error::New(cleanMessage(builder.message().c_str()), &kSyntaxError);
    }
    return builder.take();
  } catch (const ListTooLong& tooLong) {
    return Error::New(std::string(tooLong.message), &kTooLarge);
  } catch (const std::exception& e) {
    return Error::New(cleanMessage(e.what()), &kSyntaxError);
  }
}

}  // namespace

Result<Value> parse(std::string_view text) { return parseChecked(text, nullptr); }

Error validate(std::string_view original, std::vector<std::string>* topLevelKeys) {
  std::string repaired;
  Result<std::string_view> readable = json_reader_detail::readableText(original, repaired);
  if (!readable.ok()) return readable.error();
  const std::string_view text = *readable;
  try {
    json_reader_detail::TopLevelKeys events(topLevelKeys);
    if (!Value::sax_parse(text.begin(), text.end(), &events)) {
      return Error::New(cleanMessage(events.message().c_str()), &kSyntaxError);
    }
    return {};
  } catch (const std::exception& e) {
    return Error::New(cleanMessage(e.what()), &kSyntaxError);
  }
}

uint64_t memberProbesOnThisThread() { return memberProbes; }

Result<Value> parse(std::string_view text, const std::vector<ListLimit>& limits) {
  return parseChecked(text, &limits);
}

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

Error typeError(const Value& v, std::string_view wanted) {
  return Error::New(std::string(kUnmarshalPrefix) + typeName(v) + std::string(kIntoValue) + std::string(wanted),
                    &kTypeError);
}

Error expectObject(const Value& v, std::string_view recordName) {
  if (v.is_object() || v.is_null()) return {};
  return typeError(v, recordName);
}

Error readJSON(const Value& v, std::string& out) {
  if (!v.is_string()) return typeError(v, "string");
  out = v.get_ref<const std::string&>();
  return {};
}

Error readJSON(const Value& v, bool& out) {
  if (!v.is_boolean()) return typeError(v, "bool");
  out = v.get<bool>();
  return {};
}

Error readJSON(const Value& v, double& out) {
  if (!v.is_number()) return typeError(v, "number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) return detail::outOfRange(v, "number");
  out = d;
  return {};
}

Error readJSON(const Value& v, float& out) {
  if (!v.is_number()) return typeError(v, "number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    return detail::outOfRange(v, "32-bit number");
  }
  out = static_cast<float>(d);
  return {};
}

Error readJSON(const Value& v, Value& out) {
  out = v;
  return {};
}

const Value* findMember(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (const auto& [name, item] : object.items()) {
    // Every key that matches, exactly or by folding, sets the field in turn, so the last one
    // in the text wins, also over an earlier exact match.
    if (name == key || equalFold(name, key)) folded = &item;
  }
  return folded;
}

namespace detail {

Error outOfRange(const Value& v, std::string_view wanted) {
  return Error::New(std::string(kUnmarshalPrefix) + "number " + v.dump() + std::string(kIntoValue) + std::string(wanted),
                    &kTypeError);
}

Error chargeElements(size_t count, size_t elementSize) {
  if (!recordBudgetActive || count == 0) return {};
  if (count > recordBudgetLeft / elementSize) {
    recordBudgetLeft = 0;
    return Error::New("json: a list or map of " + std::to_string(count) +
                          " elements takes more memory than its text allows",
                      &kTooLarge);
  }
  recordBudgetLeft -= count * elementSize;
  return {};
}

Error inField(const Error& err, std::string_view segment, bool index) {
  if (err.kind() != &kTypeError) return err;
  const std::string& msg = err.message();
  if (msg.rfind(kUnmarshalPrefix, 0) != 0) return err;
  const std::string seg = index ? "[" + std::string(segment) + "]" : std::string(segment);
  if (const auto at = msg.find(kIntoValue); at != std::string::npos) {
    return Error::New(msg.substr(0, at) + std::string(kIntoField) + seg + "\" of type " +
                          msg.substr(at + kIntoValue.size()),
                      &kTypeError);
  }
  if (const auto at = msg.find(kIntoField); at != std::string::npos) {
    const auto pathStart = at + kIntoField.size();
    const bool nextIsIndex = pathStart < msg.size() && msg[pathStart] == '[';
    return Error::New(msg.substr(0, pathStart) + seg + (nextIsIndex ? "" : ".") + msg.substr(pathStart), &kTypeError);
  }
  return err;
}

}  // namespace detail

}  // namespace base::json
