// An XML writer that indents by two spaces per level, as the written sets need it: one element
// start per line, an element without children closed on its own line's end, never
// self-closing, attributes escaped, no line feed after the last end tag.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daw::ableton {

using XmlAttrs = std::vector<std::pair<std::string, std::string>>;

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  // A start tag with the attributes sorted by name.
  void startElementAttrs(std::string_view name, XmlAttrs attrs);
  void startElement(std::string_view name) { startElementAttrs(name, {}); }
  void endElement(std::string_view name);
  // A start tag directly followed by its end tag.
  void emptyElementAttrs(std::string_view name, XmlAttrs attrs);
  // An element without children whose only attribute is "Value".
  void valueElement(std::string_view name, std::string_view value);

 private:
  void indent(int depthDelta);

  std::string& out_;
  int depth_ = 0;
  bool indentedIn_ = false;
  bool putNewline_ = false;
};

// Appends an attribute value with XML escaping; characters outside the XML character range and
// bytes that are not valid UTF-8 become U+FFFD.
void appendEscapedAttr(std::string& out, std::string_view text);

// A number in plain decimal notation with the fewest digits that read back to the same value
// and no exponent ("120", "0.25", "0.0000001").
std::string formatFloat(double value);

}  // namespace daw::ableton
