/*
 * Builds indented XML by appending to a string that the caller owns. Each start and end tag first
 * goes through indent, which uses the depth and two flags to choose between a new line and the
 * current one. Start and end calls must pair up, since names are not checked against each other.
 */
#include "internal/daw/ableton/xml_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/base/unicode.h"

namespace daw::ableton {

namespace {

bool inXmlCharRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

void appendEscapedAttr(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const base::DecodedRune r = base::decodeRune(text);
    const std::string_view raw = text.substr(0, r.size);
    text.remove_prefix(r.size);
    switch (r.rune) {
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      // As plain characters these three would be read back as spaces, since XML parsers normalise
      // white space in attributes.
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    // An invalid byte decodes as U+FFFD of size 1; a real U+FFFD takes three bytes.
    const bool invalid = r.rune == base::kRuneError && r.size == 1;
    if (invalid || !inXmlCharRange(r.rune)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(raw);
    }
  }
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[400];  // fixed notation of the largest double takes 309 digits
  // Tiny values need the most room: 5e-324 takes 326 characters, so 400 suffices and result.ec
  // needs no check.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// indentedIn_ is true only right after a start tag, so an end tag that follows at once stays on
// its line. For an empty B inside A, A's start tag takes one line, both tags of B the next,
// indented by two spaces, and A's end tag the third.
void XmlWriter::indent(int depthDelta) {
  if (depthDelta < 0) {
    --depth_;
    if (indentedIn_) {
      indentedIn_ = false;
      return;
    }
    indentedIn_ = false;
  }
  if (putNewline_) {
    out_ += '\n';
  } else {
    putNewline_ = true;
  }
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
  if (depthDelta > 0) {
    ++depth_;
    indentedIn_ = true;
  }
}

void XmlWriter::startElementAttrs(std::string_view name, XmlAttrs attrs) {
  std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  indent(1);
  out_ += '<';
  out_.append(name);
  for (const auto& [key, value] : attrs) {
    out_ += ' ';
    out_ += key;
    out_ += "=\"";
    appendEscapedAttr(out_, value);
    out_ += '"';
  }
  out_ += '>';
}

void XmlWriter::endElement(std::string_view name) {
  indent(-1);
  out_ += "</";
  out_.append(name);
  out_ += '>';
}

void XmlWriter::emptyElementAttrs(std::string_view name, XmlAttrs attrs) {
  startElementAttrs(name, std::move(attrs));
  endElement(name);
}

void XmlWriter::valueElement(std::string_view name, std::string_view value) {
  emptyElementAttrs(name, {{"Value", std::string(value)}});
}

}  // namespace daw::ableton
