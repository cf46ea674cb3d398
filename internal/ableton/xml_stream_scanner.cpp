// The fast reader of a set's XML: a scanner for the plain form the DAW writes (UTF-8, elements,
// attributes, the five predefined entities and character references, comments, processing
// instructions and CDATA sections). It accepts only what expat accepts and hands over the same
// names, attribute values and text; anything else it declines at once (a DOCTYPE, another
// encoding, a non-ASCII name, a syntax error, a failing source, a limit reached), and the caller
// then reads the document again with expat, which reads the rare form or gives the error. So
// the scanner never has to reproduce an error, only to know when it is not sure.
#include "internal/ableton/xml_stream_scanner.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace ableton {
namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kMaxTokenBytes = size_t{64} << 20;
constexpr size_t npos = std::string_view::npos;

enum : uint8_t {
  kNameStart = 1,
  kNameChar = 2,
  kSpace = 4,
  // Bytes that end a plain run of character data: markup, references, a carriage return (line
  // ends are normalised), "]" (which may begin "]]>"), control characters and non-ASCII bytes.
  kTextStop = 8,
  // The same inside an attribute value, where every white-space character becomes a space.
  kValueStop = 16,
  // Bytes of a comment, processing instruction or CDATA section that need a closer look.
  kRawStop = 32,
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = 0;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || c == '_' || c == ':') k |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') k |= kNameChar;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    if (control || c >= 0x80) k |= kTextStop | kValueStop | kRawStop;
    if (c == '<' || c == '&' || c == ']') k |= kTextStop;
    if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '\t' || c == '\n') k |= kValueStop;
    classes[static_cast<size_t>(c)] = k;
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = makeClasses();

inline bool is(char c, uint8_t kind) { return (kClasses[static_cast<unsigned char>(c)] & kind) != 0; }

// The length of the UTF-8 sequence at p (before end) when it encodes a character XML allows,
// else 0: surrogates, overlong forms, U+FFFE and U+FFFF are refused.
size_t utf8CharLength(const char* p, const char* end) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  const auto tail = [&](size_t i) { return p + i < end && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) >= 0xA0) return 0;
    if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the reference that begins at p ("&") into out; returns the byte after its ";", or
// nullptr unless it is a predefined entity or a reference to a character XML allows.
const char* decodeReference(const char* p, const char* end, std::string& out) {
  const size_t room = static_cast<size_t>(end - p);
  const char* semicolon = static_cast<const char*>(std::memchr(p, ';', room < 16 ? room : 16));
  if (semicolon == nullptr) return nullptr;
  const std::string_view body(p + 1, static_cast<size_t>(semicolon - p - 1));
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return nullptr;
    uint32_t cp = 0;
    for (char d : digits) {
      uint32_t v = 0;
      if (d >= '0' && d <= '9') {
        v = static_cast<uint32_t>(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        v = static_cast<uint32_t>(d - 'a' + 10);
      } else if (hex && d >= 'A' && d <= 'F') {
        v = static_cast<uint32_t>(d - 'A' + 10);
      } else {
        return nullptr;
      }
      cp = cp * (hex ? 16 : 10) + v;
      if (cp > 0x10FFFF) return nullptr;
    }
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!allowed) return nullptr;
    appendUtf8(out, cp);
  } else if (body == "amp") {
    out += '&';
  } else if (body == "lt") {
    out += '<';
  } else if (body == "gt") {
    out += '>';
  } else if (body == "quot") {
    out += '"';
  } else if (body == "apos") {
    out += '\'';
  } else {
    return nullptr;
  }
  return semicolon + 1;
}

// Checks the characters of a comment, processing instruction or CDATA section.
bool validRawText(const char* p, const char* end) {
  while (p != end) {
    if (!is(*p, kRawStop)) {
      ++p;
      continue;
    }
    if (*p == '\r') {
      ++p;
      continue;
    }
    const size_t length = utf8CharLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// "1.0" / '1.0', the only version read here; others go to expat.
bool declarationValue(std::string_view& rest, std::string_view name, std::string_view& value) {
  const auto skipSpace = [&] {
    size_t n = 0;
    while (n < rest.size() && is(rest[n], kSpace)) ++n;
    rest.remove_prefix(n);
    return n;
  };
  if (skipSpace() == 0 || rest.substr(0, name.size()) != name) return false;
  rest.remove_prefix(name.size());
  skipSpace();
  if (rest.empty() || rest[0] != '=') return false;
  rest.remove_prefix(1);
  skipSpace();
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return false;
  const size_t close = rest.find(rest[0], 1);
  if (close == npos) return false;
  value = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The body of "<?xml ...?>" after "xml": version 1.0, optionally UTF-8, optionally standalone.
bool plainDeclaration(std::string_view body) {
  std::string_view value;
  if (!declarationValue(body, "version", value) || value != "1.0") return false;
  std::string_view copy = body;
  if (declarationValue(copy, "encoding", value)) {
    if (!equalsIgnoringCase(value, "UTF-8")) return false;
    body = copy;
  }
  copy = body;
  if (declarationValue(copy, "standalone", value)) {
    if (value != "yes" && value != "no") return false;
    body = copy;
  }
  for (char c : body) {
    if (!is(c, kSpace)) return false;
  }
  return true;
}

// How much of text that goes on past the input read so far can be handed over now: all but a
// reference, a carriage return (which may begin "\r\n"), a "]" (which may begin "]]>") or a
// character that the rest of the input may complete. 0 when nothing can go yet.
size_t textPieceLength(const char* data, size_t n) {
  size_t cut = n;
  const size_t window = std::min<size_t>(n, 16);  // longer than any reference read here
  if (const void* amp = std::memchr(data + n - window, '&', window))
    cut = static_cast<size_t>(static_cast<const char*>(amp) - data);
  for (size_t steps = 0; cut > 0 && steps < 64; ++steps) {
    const unsigned char c = static_cast<unsigned char>(data[cut - 1]);
    if (c >= 0x80) {
      // Back to the lead byte of the last character, which then goes with the next piece.
      size_t back = 1;
      while (back < 4 && back < cut && (static_cast<unsigned char>(data[cut - back]) & 0xC0) == 0x80) ++back;
      cut -= back;
      return cut;
    }
    if (c != '\r' && c != ']') return cut;
    --cut;
  }
  return 0;
}

class Scanner {
 public:
  Scanner(ByteSource& source, XmlHandler& handler, size_t maxDepth)
      : source_(source), handler_(handler), maxDepth_(maxDepth) {}

  bool run();
  // Why the read stopped, when the source failed with nothing of a token pending: expat would
  // have read the same input without complaint and then stopped with the same error.
  base::Error sourceFailure() const { return failed_ && pendingAtFailure_ == 0 ? sourceError_ : base::Error(); }

 private:
  bool fill(size_t need);
  size_t available() const { return end_ - pos_; }
  const char* at() const { return buffer_.data() + pos_; }
  size_t find(std::string_view what, size_t from);

  bool misc(bool beforeRoot);
  bool content();
  enum class Step { Done, More, Decline };
  bool startTag();
  Step parseStartTag();
  Step decodeValueRest(const char*& p, const char* end, char quote);
  Step openElement(std::string_view qualified, const char* p, bool selfClosing);
  bool endTag();
  bool comment();
  bool processingInstruction(bool atStart);
  bool cdata();
  bool text();
  bool emitText(const char* p, const char* end);

  ByteSource& source_;
  XmlHandler& handler_;
  size_t maxDepth_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  base::Error sourceError_;
  size_t pendingAtFailure_ = 0;
  bool rootRead_ = false;
  // Qualified names of the open elements (the strings beyond depth_ keep their storage).
  std::vector<std::string> open_;
  size_t depth_ = 0;
  // Attribute names and plain values point into the input; values with references, line ends
  // or non-ASCII characters are decoded into attributeText_.
  struct DecodedValue {
    size_t index;
    size_t offset;
    size_t length;
  };
  std::vector<XmlAttribute> attributes_;
  std::vector<DecodedValue> decodedValues_;
  std::string attributeText_;
  std::string scratch_;
};

// Makes at least `need` bytes available from pos_; false when the input ends first or the
// source fails (which declines the read).
bool Scanner::fill(size_t need) {
  while (available() < need) {
    if (eof_ || failed_) return false;
    // A token this long is no part of a real set: expat reads it, as it always did.
    if (available() >= kMaxTokenBytes) return false;
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, available());
      end_ -= pos_;
      pos_ = 0;
    }
    if (buffer_.size() - end_ < kReadChunk) buffer_.resize(std::max(buffer_.size() * 2, end_ + kReadChunk));
    base::Result<size_t> got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (!got.ok()) {
      failed_ = true;
      sourceError_ = got.error();
      pendingAtFailure_ = available();
      return false;
    }
    if (*got == 0) {
      eof_ = true;
      return false;
    }
    end_ += *got;
  }
  return true;
}

// The offset from pos_ of `what` at or after `from`, reading on as needed; npos at the end.
size_t Scanner::find(std::string_view what, size_t from) {
  for (;;) {
    if (available() >= from + what.size()) {
      const size_t found = std::string_view(at(), available()).find(what, from);
      if (found != npos) return found;
      from = available() - what.size() + 1;
    }
    if (!fill(available() + 1)) return npos;
  }
}

bool Scanner::run() {
  // White space ahead of the document is skipped, as the expat reader does (and a carriage
  // return, which the expat reader also skips, is white space here too).
  for (;;) {
    if (!fill(1)) return false;
    while (pos_ < end_ && is(buffer_[pos_], kSpace)) ++pos_;
    if (pos_ < end_) break;
  }
  if (fill(6) && std::string_view(at(), 5) == "<?xml" && is(at()[5], kSpace)) {
    if (!processingInstruction(true)) return false;
  }
  if (!misc(true)) return false;
  if (!startTag()) return false;
  while (depth_ > 0) {
    if (!content()) return false;
  }
  rootRead_ = true;
  return misc(false);
}

// White space, comments and processing instructions outside the root element. Before the root
// it stops at the root's start tag; after it, it must reach the end of the input.
bool Scanner::misc(bool beforeRoot) {
  for (;;) {
    if (!fill(1)) return !beforeRoot && eof_ && !failed_;
    const char c = *at();
    if (is(c, kSpace)) {
      ++pos_;
      continue;
    }
    if (c != '<' || !fill(2)) return false;
    const char next = at()[1];
    if (next == '?') {
      if (!processingInstruction(false)) return false;
    } else if (next == '!') {
      if (!fill(4) || std::string_view(at(), 4) != "<!--" || !comment()) return false;
    } else {
      return beforeRoot && is(next, kNameStart);
    }
  }
}

bool Scanner::content() {
  if (!fill(1)) return false;
  if (*at() != '<') return text();
  if (!fill(2)) return false;
  switch (at()[1]) {
    case '/':
      return endTag();
    case '?':
      return processingInstruction(false);
    case '!':
      if (!fill(4)) return false;
      if (std::string_view(at(), 4) == "<!--") return comment();
      if (fill(9) && std::string_view(at(), 9) == "<![CDATA[") return cdata();
      return false;
    default:
      return startTag();
  }
}

bool Scanner::startTag() {
  for (;;) {
    switch (parseStartTag()) {
      case Step::Done:
        return true;
      case Step::Decline:
        return false;
      case Step::More:
        // The tag goes on past the input read so far: read it whole and start again.
        if (!fill(available() + 1)) return false;
        break;
    }
  }
}

Scanner::Step Scanner::parseStartTag() {
  const char* p = at() + 1;
  const char* const end = buffer_.data() + end_;
  const char* nameBegin = p;
  if (p == end) return Step::More;
  if (!is(*p, kNameStart)) return Step::Decline;
  while (++p != end && is(*p, kNameChar)) {
  }
  const std::string_view qualified(nameBegin, static_cast<size_t>(p - nameBegin));

  attributes_.clear();
  decodedValues_.clear();
  attributeText_.clear();
  bool selfClosing = false;
  for (;;) {
    const char* spaceBegin = p;
    while (p != end && is(*p, kSpace)) ++p;
    if (p == end) return Step::More;
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 == end) return Step::More;
      if (p[1] != '>') return Step::Decline;
      p += 2;
      selfClosing = true;
      break;
    }
    if (p == spaceBegin) return Step::Decline;  // attributes follow white space
    const char* attributeName = p;
    if (!is(*p, kNameStart)) return Step::Decline;
    while (++p != end && is(*p, kNameChar)) {
    }
    // A name cut off by the end of the input read so far ("Velocity" of "VelocityDeviation")
    // is no name yet: compared with the earlier ones it could pass for a duplicate.
    if (p == end) return Step::More;
    const std::string_view attributeQualified(attributeName, static_cast<size_t>(p - attributeName));
    for (const XmlAttribute& earlier : attributes_) {
      if (earlier.name == attributeQualified) return Step::Decline;
    }
    while (p != end && is(*p, kSpace)) ++p;
    if (p == end) return Step::More;
    if (*p != '=') return Step::Decline;
    ++p;
    while (p != end && is(*p, kSpace)) ++p;
    if (p == end) return Step::More;
    if (*p != '"' && *p != '\'') return Step::Decline;
    const char quote = *p++;
    const char* value = p;
    while (p != end && !is(*p, kValueStop)) ++p;
    if (p == end) return Step::More;
    if (*p == quote) {
      // The common case: the value as it stands in the input.
      attributes_.push_back({attributeQualified, std::string_view(value, static_cast<size_t>(p - value))});
      ++p;
      continue;
    }
    const size_t offset = attributeText_.size();
    attributeText_.append(value, static_cast<size_t>(p - value));
    if (const Step step = decodeValueRest(p, end, quote); step != Step::Done) return step;
    decodedValues_.push_back({attributes_.size(), offset, attributeText_.size() - offset});
    attributes_.push_back({attributeQualified, {}});
  }
  return openElement(qualified, p, selfClosing);
}

// Hands the start tag that ends before `p` to the handler (and its end when it closes itself).
Scanner::Step Scanner::openElement(std::string_view qualified, const char* p, bool selfClosing) {
  // The decoded values have their final place now that no value is added.
  for (const DecodedValue& decoded : decodedValues_) {
    attributes_[decoded.index].value = std::string_view(attributeText_.data() + decoded.offset, decoded.length);
  }

  if (depth_ >= maxDepth_) return Step::Decline;
  if (depth_ < open_.size()) {
    open_[depth_].assign(qualified);
  } else {
    open_.emplace_back(qualified);
  }
  ++depth_;
  pos_ = static_cast<size_t>(p - buffer_.data());
  handler_.startElement(localName(open_[depth_ - 1]), XmlAttributes(attributes_.data(), attributes_.size()));
  if (!handler_.failure().empty()) return Step::Decline;
  if (selfClosing) {
    --depth_;
    handler_.endElement(localName(open_[depth_]));
  }
  return Step::Done;
}

// The rest of an attribute value from `p`, which stops at a character that is not taken as it
// stands, decoded onto attributeText_; Done once past the closing `quote`.
Scanner::Step Scanner::decodeValueRest(const char*& p, const char* end, char quote) {
  for (;;) {
    const char* run = p;
    while (p != end && !is(*p, kValueStop)) ++p;
    attributeText_.append(run, static_cast<size_t>(p - run));
    if (p == end) return Step::More;
    const char c = *p;
    // A reference, a line end or a character may go on past what was read so far.
    const bool nearEnd = end - p < 16;
    if (c == quote) {
      ++p;
      return Step::Done;
    }
    if (c == '"' || c == '\'') {
      attributeText_ += c;
      ++p;
    } else if (c == '\t' || c == '\n') {
      attributeText_ += ' ';
      ++p;
    } else if (c == '\r') {  // a line end, "\r\n" or "\r", becomes one space
      if (p + 1 == end) return Step::More;
      attributeText_ += ' ';
      if (*++p == '\n') ++p;
    } else if (c == '&') {
      p = decodeReference(p, end, attributeText_);
      if (p == nullptr) return nearEnd ? Step::More : Step::Decline;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t length = utf8CharLength(p, end);
      if (length == 0) return nearEnd ? Step::More : Step::Decline;
      attributeText_.append(p, length);
      p += length;
    } else {
      return Step::Decline;  // "<" or a control character
    }
  }
}

bool Scanner::endTag() {
  const size_t close = find(">", 2);
  if (close == npos || depth_ == 0) return false;
  const char* p = at() + 2;
  const char* end = at() + close;
  const std::string& expected = open_[depth_ - 1];
  if (static_cast<size_t>(end - p) < expected.size() || std::memcmp(p, expected.data(), expected.size()) != 0) {
    return false;
  }
  p += expected.size();
  while (p != end && is(*p, kSpace)) ++p;
  if (p != end) return false;
  pos_ += close + 1;
  --depth_;
  handler_.endElement(localName(open_[depth_]));
  return true;
}

bool Scanner::comment() {
  // "--" may only end the comment.
  const size_t dashes = find("--", 4);
  if (dashes == npos || !fill(dashes + 3) || at()[dashes + 2] != '>') return false;
  if (!validRawText(at() + 4, at() + dashes)) return false;
  pos_ += dashes + 3;
  return true;
}

bool Scanner::processingInstruction(bool atStart) {
  const size_t close = find("?>", 2);
  if (close == npos) return false;
  const char* p = at() + 2;
  const char* end = at() + close;
  const char* target = p;
  if (p == end || !is(*p, kNameStart)) return false;
  while (++p != end && is(*p, kNameChar)) {
  }
  const std::string_view name(target, static_cast<size_t>(p - target));
  if (name.size() >= 3 && equalsIgnoringCase(name.substr(0, 3), "xml")) {
    // Only the declaration at the start, in its plain form; other names beginning with "xml"
    // are reserved, and expat decides about them.
    if (!atStart || name != "xml" || !plainDeclaration(std::string_view(p, static_cast<size_t>(end - p)))) {
      return false;
    }
  } else if (p != end && !is(*p, kSpace)) {
    return false;
  }
  if (!validRawText(p, end)) return false;
  pos_ += close + 2;
  return true;
}

bool Scanner::cdata() {
  const size_t close = find("]]>", 9);
  if (close == npos) return false;
  const char* p = at() + 9;
  const char* end = at() + close;
  if (!validRawText(p, end)) return false;
  if (std::memchr(p, '\r', static_cast<size_t>(end - p)) == nullptr) {
    if (p != end) handler_.characters(std::string_view(p, static_cast<size_t>(end - p)));
  } else {
    scratch_.clear();
    for (; p != end; ++p) {
      if (*p != '\r') {
        scratch_ += *p;
      } else if (p + 1 == end || p[1] != '\n') {
        scratch_ += '\n';
      }
    }
    handler_.characters(scratch_);
  }
  pos_ += close + 3;
  return true;
}

// Character data up to the next tag. A long run without a tag is handed over in pieces that
// end after a line break, so no reference, line end or character is cut in two.
bool Scanner::text() {
  for (;;) {
    const char* data = at();
    const void* lt = std::memchr(data, '<', available());
    if (lt != nullptr) {
      const char* end = static_cast<const char*>(lt);
      if (!emitText(data, end)) return false;
      pos_ += static_cast<size_t>(end - data);
      return true;
    }
    // A long run of text goes over in pieces, so the buffer stays small however long it is.
    const size_t piece = textPieceLength(data, available());
    if (piece > 0) {
      if (!emitText(data, data + piece)) return false;
      pos_ += piece;
    }
    if (!fill(available() + 1)) return false;
  }
}

bool Scanner::emitText(const char* p, const char* end) {
  const char* run = p;
  while (run != end && !is(*run, kTextStop)) ++run;
  if (run == end) {
    if (p != end) handler_.characters(std::string_view(p, static_cast<size_t>(end - p)));
    return true;
  }
  scratch_.assign(p, static_cast<size_t>(run - p));
  p = run;
  while (p != end) {
    const char c = *p;
    if (!is(c, kTextStop)) {
      scratch_ += c;
      ++p;
    } else if (c == '&') {
      p = decodeReference(p, end, scratch_);
      if (p == nullptr) return false;
    } else if (c == '\r') {
      scratch_ += '\n';
      if (++p != end && *p == '\n') ++p;
    } else if (c == ']') {
      if (end - p >= 3 && p[1] == ']' && p[2] == '>') return false;  // "]]>" outside CDATA
      scratch_ += c;
      ++p;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t length = utf8CharLength(p, end);
      if (length == 0) return false;
      scratch_.append(p, length);
      p += length;
    } else {
      return false;  // a control character
    }
  }
  handler_.characters(scratch_);
  return true;
}

}  // namespace

base::Result<bool> scanXml(ByteSource& source, XmlHandler& handler, size_t maxDepth) {
  try {
    Scanner scanner(source, handler, maxDepth);
    if (scanner.run()) return true;
    if (base::Error err = scanner.sourceFailure()) return err;
    return false;
  } catch (const std::exception&) {
    return false;  // the expat reader turns the same failure into its error
  }
}

}  // namespace ableton
