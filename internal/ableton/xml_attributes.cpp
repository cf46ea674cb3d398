#include "internal/ableton/xml_attributes.h"

namespace ableton {

std::string_view localName(std::string_view qualifiedName) {
  // A prefix needs a name on both sides of the colon; "a:" and ":a" are plain names.
  const size_t colon = qualifiedName.find(':');
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < qualifiedName.size()) {
    return qualifiedName.substr(colon + 1);
  }
  return qualifiedName;
}

std::string_view attr(const XmlAttributes& attributes, std::string_view name) {
  // Called for almost every element: the length and last bytes rule out most attributes before
  // the prefix is looked for (a local name is always a suffix of its qualified name).
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name.size() < name.size() || !attribute.name.ends_with(name)) continue;
    if (localName(attribute.name).size() == name.size()) return attribute.value;
  }
  return {};
}

}  // namespace ableton
