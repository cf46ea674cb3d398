/*
 * Walks a payload beside the one written before it and turns it into JSON, leaving a null and a
 * hole wherever a large value is the same object at the same key path. Each write looks texts up
 * in the old table while it fills a new one, so a value missing from one payload is written out
 * when it returns. Filling the holes gives the whole text back.
 */
#include "plugin/web/WebBridgeEventText.h"

#include "internal/base/json_writer.h"
#include "plugin/helper/CompactJSON.h"

namespace pelmo {

namespace {

bool sameObject(const juce::var& a, const juce::var& b) {
  if (auto* object = a.getDynamicObject()) return object == b.getDynamicObject();
  if (auto* array = a.getArray()) return array == b.getArray();
  return false;
}

std::string pathText(const std::vector<std::string>& path) {
  std::string text = "[";
  for (const auto& key : path) {
    if (text.size() > 1) text += ',';
    base::json::appendQuoted(text, key);
  }
  return text + "]";
}

}  // namespace

void WebBridgePayloadText::appendWhole(std::string& out) const {
  std::size_t at = 0;
  for (const auto& [offset, value] : holes) {
    // Holes must be in ascending order, as the left-to-right walk adds them. In {"a":null} the
    // hole is at 5: five characters are copied, then the value, and copying resumes at 9.
    out.append(text, at, offset - at);
    out += *value;
    at = offset + 4;  // "null"
  }
  out.append(text, at, std::string::npos);
}

WebBridgePayloadText WebBridgePayloadWriter::write(const juce::var& payload) {
  WebBridgePayloadText out;
  Texts next;
  Path path;
  write(payload, last, path, out, next);
  // Holding the payload keeps its objects alive, so a new object cannot reuse an old address and
  // pass for the same one.
  last = payload;
  texts = std::move(next);
  return out;
}

void WebBridgePayloadWriter::write(const juce::var& value, const juce::var& before, Path& path,
                                   WebBridgePayloadText& out, Texts& next) {
  if (sameObject(value, before)) {
    if (const auto known = texts.find(path); known != texts.end()) {
      out.holes.emplace_back(out.text.size(), known->second);
      out.text += "null";
      out.references.insert(out.references.size() - 1, (out.holes.size() > 1 ? "," : "") + pathText(path));
      next.emplace(path, known->second);
      return;
    }
  }
  const auto start = out.text.size();
  const auto holesBefore = out.holes.size();
  if (auto* object = value.getDynamicObject()) {
    // Objects are walked: a large value inside a new object (the list's rows inside each new
    // list) is still the one sent before.
    auto* previous = before.getDynamicObject();
    out.text += '{';
    bool first = true;
    for (const auto& property : object->getProperties()) {
      if (!first) out.text += ',';
      first = false;
      const auto key = property.name.toString().toStdString();
      base::json::appendQuoted(out.text, key);
      out.text += ':';
      path.push_back(key);
      write(property.value, previous != nullptr ? previous->getProperty(property.name) : juce::var(), path, out,
            next);
      path.pop_back();
    }
    out.text += '}';
  } else {
    out.text += toCompactJSON(value).toStdString();
  }
  const auto size = out.text.size() - start;
  // Text with a hole in it is not whole, so such an object is not remembered and is walked again
  // next time.
  if ((value.isObject() || value.isArray()) && out.holes.size() == holesBefore && size >= kReferenceMinimum)
    next.emplace(path, std::make_shared<const std::string>(out.text, start, size));
}

}  // namespace pelmo
