/*
 * Writes a juce::var as JSON with no added spaces or line breaks, recursing through objects and
 * arrays into one memory stream. Object members keep their stored order, and text beyond ASCII
 * stays as UTF-8.
 */
#include "plugin/CompactJSON.h"

namespace {

void writeText(juce::MemoryOutputStream& out, const juce::String& text) {
  out << '"';
  for (auto p = text.getCharPointer(); !p.isEmpty();) {
    // Kept because getAndAdvance moves p past the character, and the default case copies the bytes
    // between the two.
    const auto start = p;
    const juce::juce_wchar c = p.getAndAdvance();
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\b': out << "\\b"; break;
      case '\f': out << "\\f"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (c < 0x20) {
          out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
        } else {
          // The character's own UTF-8 bytes.
          out.write(start.getAddress(), static_cast<size_t>(p.getAddress() - start.getAddress()));
        }
    }
  }
  out << '"';
}

void write(juce::MemoryOutputStream& out, const juce::var& value) {
  if (value.isString()) {
    writeText(out, value.toString());
  } else if (auto* object = value.getDynamicObject()) {
    out << '{';
    bool first = true;
    for (const auto& property : object->getProperties()) {
      if (!first) out << ',';
      first = false;
      writeText(out, property.name.toString());
      out << ':';
      write(out, property.value);
    }
    out << '}';
  } else if (const auto* elements = value.getArray()) {
    out << '[';
    for (int i = 0; i < elements->size(); ++i) {
      if (i > 0) out << ',';
      write(out, elements->getReference(i));
    }
    out << ']';
  } else if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble()) {
    // Numbers and booleans use JUCE's own formatting.
    out << juce::JSON::toString(value, true);
  } else {
    // Any other kind, such as a void var or binary data, becomes null, so the output keeps its
    // structure.
    out << "null";
  }
}

}  // namespace

juce::String toCompactJSON(const juce::var& value) {
  juce::MemoryOutputStream out;
  write(out, value);
  return out.toUTF8();
}
