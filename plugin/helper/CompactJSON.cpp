/*
 * Serialises a juce::var tree by recursion into one memory stream: write picks a branch by the
 * value's type and calls itself for members and elements, while writeText quotes keys and text
 * values alike.
 */
#include "plugin/helper/CompactJSON.h"

#include <string>

#include "internal/base/json_writer.h"

namespace {

// Texts are quoted by the helper's own JSON writer: UTF-8 kept, control characters escaped.
void writeText(juce::MemoryOutputStream& out, const juce::String& text) {
  std::string quoted;
  base::json::appendQuoted(quoted, text.toStdString());
  out.write(quoted.data(), quoted.size());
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
    // A lone flag or number has no ":" or "," for JUCE to put a blank after, so its own writer
    // serves here.
    out << juce::JSON::toString(value, true);
  } else {
    // A void member keeps its key, as in "n":null, so the object stays valid JSON.
    out << "null";
  }
}

}  // namespace

juce::String toCompactJSON(const juce::var& value) {
  juce::MemoryOutputStream out;
  write(out, value);
  return out.toUTF8();
}
