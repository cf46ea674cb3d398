// The attributes of an XML start tag as the XML readers hand them to their handler, and the
// lookups of a name in them.
#pragma once

#include <cstddef>
#include <string_view>

namespace ableton {

// One attribute of a start tag, its value decoded (the name may carry a namespace prefix).
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The attributes of one start tag as the XML reader hands them over, valid during the call.
class XmlAttributes {
 public:
  XmlAttributes(const XmlAttribute* begin, size_t count) : begin_(begin), end_(begin + count) {}
  const XmlAttribute* begin() const { return begin_; }
  const XmlAttribute* end() const { return end_; }

 private:
  const XmlAttribute* begin_;
  const XmlAttribute* end_;
};

// The local name of an element or attribute name: the part after a namespace prefix.
std::string_view localName(std::string_view qualifiedName);

// The value of the first attribute whose local name is exactly `name`, else "".
std::string_view attr(const XmlAttributes& attributes, std::string_view name);

}  // namespace ableton
