/*
 * Pulls JSON values one at a time out of text held in memory or delivered in chunks by a fill
 * callback, without building a tree. The bytes at hand form a window, text_, with pos_ as the
 * cursor; refill() replaces it once used up, so a token may straddle two windows. A container is
 * opened by beginObject() or beginArray() and walked by nextKey() or nextElement(), with an entry
 * in open_ until it closes. The first error stays in err_, so a false from the walking calls means
 * the end or an error, and failed() tells which.
 */
#include "internal/base/json_stream_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "internal/base/unicode.h"

namespace base::json {

namespace {

// Bytes read from a file at a time: large enough that the per-chunk cost vanishes, small
// enough that the text never weighs on memory beside the record it fills.
constexpr size_t kChunk = size_t{1} << 16;

// The character a one-letter escape ("\n") stands for, or -1.
int shortEscape(int e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

// Gives -1 for the -1 of peekChar() too, so readEscapedUnit() needs one check for a bad digit and
// for the end of input.
int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends raw string bytes, each byte that does not start valid UTF-8 as U+FFFD.
void appendText(std::string& out, std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii || validUTF8(bytes)) {
    out.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    const DecodedRune d = decodeRune(bytes);
    // The size tells a bad byte from a U+FFFD really present in the text, which decodes to the
    // same rune but takes three bytes and is copied as it stands.
    if (d.rune == kRuneError && d.size == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80) {
      appendRune(out, kRuneError);
    } else {
      out.append(bytes.substr(0, d.size));
    }
    bytes.remove_prefix(d.size);
  }
}

// Right only for ASCII on both sides, which keyMatches() checks first. Beyond ASCII even the size
// test would be wrong: the kelvin sign takes three bytes and folds to the one-byte k.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The text is the only window: ended_ is set from the start, so refill() never calls the unset
// fill_.
StreamReader::StreamReader(std::string_view text) : text_(text), ended_(true) {}

StreamReader::StreamReader(Fill fill) : fill_(std::move(fill)) {}

void StreamReader::fail(Error err) {
  if (err_.ok() && !err.ok()) err_ = std::move(err);
}

// Returns false in every case, so a reader can report and leave in one statement. The offset
// counts from the start of the input: with 65536 bytes in dropped windows and pos_ at 10 it is
// 65546.
bool StreamReader::syntaxError(std::string_view what) {
  fail(Error::New("json: syntax error at byte " + std::to_string(consumed_ + pos_) + ": " + std::string(what),
                  &kSyntaxError));
  return false;
}

// True means at least one new byte is in the window; false means the end of input or an error from
// fill_.
bool StreamReader::refill() {
  if (ended_ || failed()) return false;
  // Called only once the window is used up: no token keeps a view into it across a refill.
  consumed_ += text_.size();
  // Reset before fill_ runs, so that consumed_ + pos_ still names the right byte if the call fails
  // or finds the end.
  pos_ = 0;
  text_ = {};
  if (buffer_.size() < kChunk) buffer_.resize(kChunk);
  auto got = fill_(buffer_.data(), kChunk);
  if (!got.ok()) {
    fail(got.error());
    ended_ = true;
    return false;
  }
  if (*got == 0) {
    ended_ = true;
    return false;
  }
  // Clamped, so a fill_ that reports more than it was offered cannot stretch the window past the
  // chunk.
  text_ = std::string_view(buffer_.data(), std::min(*got, kChunk));
  return true;
}

// Looks at the next byte without consuming it; -1 means the end or an error. The cast keeps 0xFF
// at 255, apart from that -1. The call may refill, so positions in the old window do not survive
// it.
int StreamReader::peekChar() {
  if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
  if (!refill()) return -1;
  return static_cast<unsigned char>(text_[pos_]);
}

void StreamReader::skipSpace() {
  for (;;) {
    while (pos_ < text_.size() && isSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() || !refill()) return;
  }
}

bool StreamReader::expect(char c) {
  skipSpace();
  const int got = peekChar();
  if (got != static_cast<unsigned char>(c)) {
    if (failed()) return false;
    return syntaxError(got < 0 ? "unexpected end of input" : "expected '" + std::string(1, c) + "'");
  }
  ++pos_;
  return true;
}

// Goes byte by byte so that a word cut by the window's edge, "tr" then "ue", still matches. What
// follows the word is left for the next call to judge.
bool StreamReader::expectWord(std::string_view word) {
  for (char c : word) {
    if (peekChar() != static_cast<unsigned char>(c)) {
      if (failed()) return false;
      return syntaxError(peekChar() < 0 ? "unexpected end of input" : "invalid literal");
    }
    ++pos_;
  }
  return true;
}

// Judges by the first byte alone and consumes only the white space before it, so the value may
// still be malformed: "nul" reports kNull and fails in readNull().
bool StreamReader::peek(Kind& kind) {
  if (failed()) return false;
  skipSpace();
  const int c = peekChar();
  switch (c) {
    case 'n': kind = Kind::kNull; return true;
    case 't':
    case 'f': kind = Kind::kBool; return true;
    case '"': kind = Kind::kString; return true;
    case '{': kind = Kind::kObject; return true;
    case '[': kind = Kind::kArray; return true;
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    kind = Kind::kNumber;
    return true;
  }
  if (failed()) return false;
  return syntaxError(c < 0 ? "unexpected end of input" : "unexpected character");
}

bool StreamReader::readNull() {
  skipSpace();
  return expectWord("null");
}

bool StreamReader::readBool(bool& out) {
  skipSpace();
  if (peekChar() == 't') {
    if (!expectWord("true")) return false;
    out = true;
    return true;
  }
  if (!expectWord("false")) return false;
  out = false;
  return true;
}

// Checks the grammar and copies the characters without converting them, so that the caller picks
// the type and a large integer is not rounded through a double.
bool StreamReader::readNumber(std::string& text) {
  skipSpace();
  text.clear();
  auto take = [&] {
    text.push_back(static_cast<char>(peekChar()));
    ++pos_;
  };
  auto digits = [&] {
    size_t n = 0;
    for (int c = peekChar(); c >= '0' && c <= '9'; c = peekChar()) {
      take();
      ++n;
    }
    return n;
  };
  if (peekChar() == '-') take();
  const int lead = peekChar();
  // A leading zero stands alone: of "01" only the 0 is taken, and the 1 is left for the next call
  // to refuse.
  if (lead == '0') {
    take();
  } else if (digits() == 0) {
    return failed() ? false : syntaxError("invalid number");
  }
  if (peekChar() == '.') {
    take();
    if (digits() == 0) return failed() ? false : syntaxError("invalid number");
  }
  if (peekChar() == 'e' || peekChar() == 'E') {
    take();
    if (peekChar() == '+' || peekChar() == '-') take();
    if (digits() == 0) return failed() ? false : syntaxError("invalid number");
  }
  // A number may end with the input, so the -1 that stopped it matters only if reading failed;
  // otherwise the 12 of a cut-off 123 would pass as whole.
  return !failed();
}

// The fast path, for a string that closes inside the window without escapes. On false, neither out
// nor pos_ has changed, so readString() can start over from the same place.
bool StreamReader::takePlainString(std::string& out) {
  size_t end = pos_;
  while (end < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[end]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++end;
  }
  if (end == text_.size() || text_[end] != '"') return false;
  appendText(out, text_.substr(pos_, end - pos_));
  pos_ = end + 1;
  return true;
}

// Builds one UTF-16 unit from four hex digits: 00e9 gives 0, 0, 14, then 14 * 16 + 9 = 233.
bool StreamReader::readEscapedUnit(int& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hexDigit(peekChar());
    if (d < 0) return failed() ? false : syntaxError("invalid unicode escape in a string");
    unit = unit * 16 + d;
    ++pos_;
  }
  return true;
}

// Plain bytes and short escapes gather in raw, and flush() moves them to out with invalid UTF-8
// replaced. They must gather first because a window can end inside a character: the bytes C3 and
// A9 of one letter have to meet in raw before appendText() judges them.
bool StreamReader::readString(std::string& out) {
  out.clear();
  skipSpace();
  if (!expect('"')) return false;
  if (takePlainString(out)) return true;
  std::string raw;  // the bytes of the current run of unescaped text
  auto flush = [&] {
    appendText(out, raw);
    raw.clear();
  };
  // A high surrogate escape waiting for its low half.
  int pendingHigh = -1;
  // Writes straight to out, past raw. The order holds because raw is flushed before pendingHigh is
  // set, and nothing joins raw until the pending half is dropped or paired.
  auto dropPending = [&] {
    if (pendingHigh >= 0) appendRune(out, kRuneError);
    pendingHigh = -1;
  };
  for (;;) {
    // The common case: a run of plain bytes inside the window.
    size_t start = pos_;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ > start) {
      dropPending();
      raw.append(text_.substr(start, pos_ - start));
    }
    const int c = peekChar();
    if (c < 0) return failed() ? false : syntaxError("unexpected end of input in a string");
    if (c == '"') {
      ++pos_;
      dropPending();
      flush();
      return true;
    }
    if (c < 0x20) return syntaxError("control character in a string");
    if (c != '\\') continue;  // the window was refilled
    ++pos_;
    const int e = peekChar();
    if (e < 0) return failed() ? false : syntaxError("unexpected end of input in a string");
    ++pos_;
    if (e != 'u') {
      const int decoded = shortEscape(e);
      if (decoded < 0) return syntaxError("invalid escape in a string");
      dropPending();
      raw.push_back(static_cast<char>(decoded));
      continue;
    }
    int unit = 0;
    if (!readEscapedUnit(unit)) return false;
    flush();
    // The halves D83C and DFB9 give 0x10000 + (0x3C << 10) + 0x3B9 = 0x1F3B9.
    if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh >= 0) {
      appendRune(out, 0x10000 + ((static_cast<char32_t>(pendingHigh) - 0xD800) << 10) +
                          (static_cast<char32_t>(unit) - 0xDC00));
      pendingHigh = -1;
      continue;
    }
    // A second high half takes the place of the first, so D800 D800 DC00 gives U+FFFD and then
    // U+10000.
    dropPending();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pendingHigh = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      appendRune(out, kRuneError);  // a low half alone stands for no character
    } else {
      appendRune(out, static_cast<char32_t>(unit));
    }
  }
}

bool StreamReader::beginObject() {
  if (!expect('{')) return false;
  open_.push_back({true, true});
  return true;
}

// Consumes the key and its colon; the caller must read or skip the value before calling again. The
// closing brace is looked for before the comma, so in {"a":1,} the comma is taken and the missing
// key is an error.
bool StreamReader::nextKey(std::string& key) {
  if (failed() || open_.empty()) return false;
  skipSpace();
  if (peekChar() == '}') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (!open_.back().first && !expect(',')) return false;
  open_.back().first = false;
  skipSpace();
  if (peekChar() != '"') return failed() ? false : syntaxError("expected a key");
  if (!readString(key)) return false;
  return expect(':');
}

bool StreamReader::beginArray() {
  if (!expect('[')) return false;
  open_.push_back({true, false});
  return true;
}

// Leaves pos_ before the element, which the caller must consume before the next call. After a
// comma it returns true without looking further, so in [1,] it is the read of the next value that
// meets the bracket and fails.
bool StreamReader::nextElement() {
  if (failed() || open_.empty()) return false;
  skipSpace();
  if (peekChar() == ']') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (!open_.back().first && !expect(',')) return false;
  open_.back().first = false;
  return true;
}

// Uses the ordinary token readers, so a skipped value must be as well formed as one that is kept.
bool StreamReader::skipValue() {
  // Iterative, so that no nesting of an unknown value can exhaust the stack.
  const size_t depth = open_.size();
  std::string scratch;
  for (;;) {
    Kind kind;
    if (!peek(kind)) return false;
    bool ok = true;
    switch (kind) {
      case Kind::kNull: ok = readNull(); break;
      case Kind::kBool: {
        bool b;
        ok = readBool(b);
        break;
      }
      case Kind::kNumber: ok = readNumber(scratch); break;
      case Kind::kString: ok = readString(scratch); break;
      case Kind::kObject: ok = beginObject(); break;
      case Kind::kArray: ok = beginArray(); break;
    }
    if (!ok) return false;
    // On to the next value inside the skipped one, closing the containers that end here.
    for (;;) {
      // Back at the starting depth the value is complete: a scalar gets here at once, a container
      // when its closing bracket has popped its entry.
      if (open_.size() == depth) return true;
      const bool more = open_.back().object ? nextKey(scratch) : nextElement();
      // A false without an error means a container closed, and the loop goes on in the one around
      // it.
      if (failed()) return false;
      if (more) break;
    }
  }
}

// Skips white space first, so the offset is that of the value's first byte and not of the space
// before it.
uint64_t StreamReader::valueOffset() {
  skipSpace();
  return consumed_ + pos_;
}

// Hands the value's exact text to tap, one piece per window; a piece must be used during the call,
// since refill() reuses the buffer. Only strings and bracket depth are followed, not the grammar:
// [1 2] passes, so the text still has to be parsed to know that it is well formed.
bool StreamReader::skipValueText(const std::function<void(std::string_view piece)>& tap) {
  if (failed()) return false;
  skipSpace();
  const int first = peekChar();
  if (first < 0) return failed() ? false : syntaxError("unexpected end of input");
  // A number or a word ends at the first byte that cannot belong to it.
  const bool scalar = first != '{' && first != '[' && first != '"';
  if (scalar && first != '-' && (first < '0' || first > '9') && first != 't' && first != 'f' && first != 'n') {
    return syntaxError("unexpected character");
  }
  // The bytes that matter outside strings and inside them; every other byte is passed over in
  // a tight loop (a stored model is long runs of plain text).
  static constexpr auto kTables = [] {
    // Row 0 serves outside strings, row 1 inside them, and row 2 holds the bytes that end a number
    // or word.
    std::array<std::array<bool, 256>, 3> t{};
    for (unsigned char c : std::string_view("\"{}[]")) t[0][c] = true;
    for (unsigned char c : std::string_view("\"\\")) t[1][c] = true;
    for (unsigned char c : std::string_view(",]}: \t\r\n")) t[2][c] = true;
    return t;
  }();
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;  // a backslash ended the last window
  bool started = false;
  for (;;) {
    const size_t start = pos_;
    const size_t size = text_.size();
    const char* data = text_.data();
    size_t i = pos_;
    bool done = false;
    // The byte after a backslash is passed over unread, so an escaped quote does not end the
    // string, even when the backslash closed the window before.
    if (escaped && i < size) {
      ++i;
      escaped = false;
    }
    while (i < size && !done) {
      const auto& special = kTables[scalar ? 2 : inString ? 1 : 0];
      while (i < size && !special[static_cast<unsigned char>(data[i])]) ++i;
      if (i == size) break;
      // The ending byte is not part of the scalar; pos_ stays on it, so a comma or closing bracket
      // is left for nextKey() or nextElement().
      if (scalar) {
        done = true;
        break;
      }
      const char c = data[i++];
      if (inString) {
        if (c == '\\') {
          if (i < size) {
            ++i;
          } else {
            escaped = true;
          }
        } else {
          inString = false;
          done = depth == 0;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else {
        if (depth == 0) return syntaxError("unbalanced brackets");
        // For [[1],2] the depth goes 1, 2, 1, 0, and the value ends at the last bracket.
        done = --depth == 0;
      }
    }
    // Unless the value is done, i is at the window's end here, as refill() requires when it adds
    // the whole window to consumed_.
    pos_ = i;
    if (i > start) {
      started = true;
      tap(text_.substr(start, i - start));
    }
    if (done) return true;
    if (!refill()) {
      if (failed()) return false;
      if (scalar && started) return true;  // a number or word at the very end of the input
      return syntaxError("unexpected end of input");
    }
  }
}

// To be called after the top-level value: only white space may follow, so {"a":1}{} is refused.
// The last check is needed because peekChar() gives -1 for a failed read as well.
bool StreamReader::finish() {
  if (failed()) return false;
  skipSpace();
  if (peekChar() >= 0) return syntaxError("unexpected data after the value");
  return !failed();
}

const char* kindName(StreamReader::Kind kind) {
  switch (kind) {
    case StreamReader::Kind::kNull: return "null";
    case StreamReader::Kind::kBool: return "bool";
    case StreamReader::Kind::kNumber: return "number";
    case StreamReader::Kind::kString: return "string";
    case StreamReader::Kind::kObject: return "object";
    case StreamReader::Kind::kArray: return "array";
  }
  return "value";
}

// Tries the cheapest test first: equal bytes, then ASCII folding, and equalFold() only for what
// remains.
bool MemberReader::keyMatches(std::string_view name) const {
  if (key_ == name) return true;
  if (keyAscii_ && isAscii(name)) return asciiEqualFold(key_, name);
  return equalFold(key_, name);
}

// Checking the kind first makes a number or null a type error rather than a syntax error. That
// error is only returned, not recorded in the reader, and the value stays unread.
Error readJSON(StreamReader& s, std::string& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kString) return detail::streamTypeError(kind, "string");
  return s.readString(out) ? Error{} : s.error();
}

Error readJSON(StreamReader& s, double& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kNumber) return detail::streamTypeError(kind, "number");
  std::string text;
  if (!s.readNumber(text)) return s.error();
  double value = 0;
  const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
  // 1e999 is valid JSON and passes readNumber(), but is refused here as too large for a double.
  // out is written only after these checks.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return detail::streamOutOfRange(text, "number");
  }
  out = value;
  return {};
}

namespace {
// Borrowed pointers, per thread: the vector given to ListLimitScope must outlive the scope and
// stay unchanged while it lasts.
thread_local const std::vector<ListLimit>* listLimits = nullptr;
thread_local const ListLimit* pendingListLimit = nullptr;
}  // namespace

ListLimitScope::ListLimitScope(const std::vector<ListLimit>& limits) { listLimits = &limits; }

// Clears the limits rather than restoring those of an enclosing scope, so a thread should hold one
// scope at a time.
ListLimitScope::~ListLimitScope() {
  listLimits = nullptr;
  pendingListLimit = nullptr;
}

namespace detail {

// Clears first, so a limit left by an earlier key whose list was never read cannot reach this one.
// If a key is listed twice, the later entry wins.
void expectListUnder(std::string_view key) {
  pendingListLimit = nullptr;
  if (listLimits == nullptr) return;
  for (const ListLimit& limit : *listLimits) {
    if (limit.key == key) pendingListLimit = &limit;
  }
}

// Taking the limit also clears it, so it applies to one list and not to those nested inside.
const ListLimit* takeListLimit() { return std::exchange(pendingListLimit, nullptr); }

}  // namespace detail

Error readJSON(StreamReader& s, bool& out) {
  StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  if (kind != StreamReader::Kind::kBool) return detail::streamTypeError(kind, "bool");
  return s.readBool(out) ? Error{} : s.error();
}

namespace detail {

Error streamTypeError(StreamReader::Kind kind, std::string_view wanted) {
  return Error::New("json: cannot unmarshal " + std::string(kindName(kind)) + " into value of type " +
                        std::string(wanted),
                    &kTypeError);
}

Error streamOutOfRange(std::string_view text, std::string_view wanted) {
  return Error::New("json: cannot unmarshal number " + std::string(text) + " into value of type " + std::string(wanted),
                    &kTypeError);
}

Error streamTooLarge(size_t elements) {
  return Error::New("json: a list or map of " + std::to_string(elements) +
                        " or more elements takes more memory than its text allows",
                    &kTooLarge);
}

// Converts straight from the text, so 9007199254740993 stays exact where a double would round it.
// 1.0 and 1e3 are refused although their values are whole. Only the output that isSigned selects
// is written.
Error integerOfText(std::string_view text, bool isSigned, int64_t& signedOut, uint64_t& unsignedOut) {
  const char* wanted = isSigned ? "integer" : "unsigned integer";
  if (text.find_first_of(".eE") != std::string_view::npos) return streamOutOfRange(text, wanted);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  std::from_chars_result r{};
  if (isSigned) {
    r = std::from_chars(begin, end, signedOut);
  } else {
    // Refuses -0 as well, which the signed branch reads as 0.
    if (!text.empty() && text.front() == '-') return streamOutOfRange(text, wanted);
    r = std::from_chars(begin, end, unsignedOut);
  }
  // 18446744073709551616, one above the largest uint64_t, fails on r.ec; the test of r.ptr catches
  // characters left after the digits.
  if (r.ec != std::errc() || r.ptr != end) return streamOutOfRange(text, wanted);
  return {};
}

}  // namespace detail

}  // namespace base::json
