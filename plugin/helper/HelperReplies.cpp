/*
 * Turns a parsed JSON reply into plain values in two steps: readHelperReply settles success or
 * failure, and the field readers then take single keys from the object it hands out. No reader
 * reports an error; a value of the wrong kind simply reads as empty or 0. The object pointer is
 * borrowed from the caller's juce::var, which must outlive it. Readers that take a pointer accept
 * null, so a failed reply's object may be passed on; parseSemanticDetails takes a reference and
 * needs a real object.
 */
#include "plugin/helper/HelperReplies.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// For int64_t the upper limit becomes 2^63 as a double, one above the real maximum, so the test
// needs >=; with > a value of exactly 2^63 would reach the cast.
template <typename Integer>
Integer saturatedTruncation(double value) {
  // NaN compares false with both limits, so without this line it would reach the cast.
  if (std::isnan(value)) return 0;
  // Compared as doubles: the limits of a 64-bit integer are not all representable, and a cast of
  // a value outside the range is undefined.
  if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(value);
}

// Clamps where a cast that keeps the low 32 bits would wrap: 5000000000 becomes 2147483647, not
// 705032704.
int32_t saturated32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A decimal number at the start of a text (after blanks and an optional sign), as JUCE reads
// one, but saturated instead of overflowing.
int32_t leadingDecimal(const juce::String& text) {
  // Held in a variable because p points into its characters.
  const auto trimmed = text.trimStart();
  auto p = trimmed.getCharPointer();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // The cap of 2^40 keeps the next value * 10 far inside 64 bits however long the text is, yet
    // lies beyond the 32-bit range, so the result still saturates.
    value = std::min<int64_t>(value * 10 + (*p++ - '0'), int64_t{1} << 40);
  }
  return saturated32(negative ? -value : value);
}

bool isNumberOrText(const juce::var& value) {
  return value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

}  // namespace

CorvalenHelperReply readHelperReply(const juce::var& reply, int httpStatus) {
  CorvalenHelperReply out;
  out.result.httpStatus = httpStatus;
  // An array is a JUCE object too, but no DynamicObject.
  auto* object = reply.getDynamicObject();
  if (object == nullptr) {
    out.result.message = "Pelmo is unavailable";
    return out;
  }
  // Emptiness is tested before trimming, so a blank error is a failure with an empty message;
  // callers must look at ok, not at the message.
  const auto error = textOf(object->getProperty("error"));
  if (error.isNotEmpty()) {
    out.result.message = projectFolderErrorMessage(error);
    return out;
  }
  if (httpStatus < 200 || httpStatus > 299) {
    out.result.message = "Helper request failed";
    return out;
  }
  out.result.ok = true;
  out.object = object;
  return out;
}

juce::String projectFolderErrorMessage(const juce::String& text) {
  const auto trimmed = text.trim();
  if (trimmed.containsIgnoreCase("operation not permitted")) return "Reselect the project folder.";
  return trimmed;
}

juce::String textOf(const juce::var& value) {
  // JUCE would give "Object 0x..." and "[Array]": no text for the producer.
  return isNumberOrText(value) ? value.toString() : juce::String();
}

juce::String textProperty(const juce::DynamicObject* object, const char* key) {
  return object == nullptr ? juce::String() : textOf(object->getProperty(key));
}

int64_t int64Property(const juce::DynamicObject* object, const char* key) {
  if (object == nullptr) return 0;
  const auto& value = object->getProperty(key);
  // The cast names JUCE's own 64-bit type, for which var has a conversion; int64_t can be a
  // different type of the same size, and a direct cast would then be ambiguous.
  if (value.isInt() || value.isInt64()) return static_cast<juce::int64>(value);
  if (value.isDouble()) return saturatedTruncation<int64_t>(static_cast<double>(value));
  return 0;
}

int32_t int32Property(const juce::DynamicObject* object, const char* key) {
  if (object == nullptr) return 0;
  const auto& value = object->getProperty(key);
  if (value.isInt() || value.isBool()) return static_cast<int>(value);
  if (value.isInt64()) return saturated32(static_cast<juce::int64>(value));
  if (value.isDouble()) return saturatedTruncation<int32_t>(static_cast<double>(value));
  // Reading stops at the first character that is no digit: " 12 files" gives 12, and text without
  // a leading number gives 0.
  if (value.isString()) return leadingDecimal(value.toString());
  return 0;
}

void fillFromObject(CorvalenHelperResult& result, const juce::DynamicObject* object) {
  if (object == nullptr) return;
  const auto has = [object](const char* key) { return object->hasProperty(key); };
  if (has("shortId")) {
    result.shortId = textProperty(object, "shortId");
    if (result.shortId.isNotEmpty()) result.message = "Saved snapshot " + result.shortId;
  }
  if (has("projectRoot")) result.projectRoot = textProperty(object, "projectRoot");
  if (has("name")) result.name = textProperty(object, "name");
  if (has("source")) result.source = textProperty(object, "source");
  if (has("sourceDaw")) result.sourceDaw = textProperty(object, "sourceDaw");
  // Must come after the "sourceDaw" line, whose value wins; a value the result held before the
  // call blocks "daw" as well.
  if (has("daw") && result.sourceDaw.isEmpty()) result.sourceDaw = textProperty(object, "daw");
}

juce::StringArray textListProperty(const juce::DynamicObject* object, const char* key) {
  juce::StringArray texts;
  if (object == nullptr) return texts;
  if (const auto* elements = object->getProperty(key).getArray()) {
    // Empty texts stay in, so index i here is element i of the JSON array.
    for (const auto& element : *elements) texts.add(textOf(element));
  }
  return texts;
}

juce::Array<CorvalenFileChange> parseFileChanges(const juce::DynamicObject* object) {
  juce::Array<CorvalenFileChange> changes;
  if (object == nullptr) return changes;
  const auto* elements = object->getProperty("fileChanges").getArray();
  if (elements == nullptr) return changes;
  for (const auto& element : *elements) {
    const auto* file = element.getDynamicObject();
    // Skipping shifts the later entries, so an index in the result is not the JSON index. An
    // object that lacks keys is still kept, with empty texts and sizes of 0.
    if (file == nullptr) continue;
    CorvalenFileChange change;
    change.path = textProperty(file, "path");
    change.change = textProperty(file, "change");
    change.oldBlob = textProperty(file, "oldBlob");
    change.newBlob = textProperty(file, "newBlob");
    change.oldSize = int64Property(file, "oldSize");
    change.newSize = int64Property(file, "newSize");
    changes.add(change);
  }
  return changes;
}

juce::Array<CorvalenSemanticChange> parseSemanticDetails(const juce::DynamicObject& object) {
  juce::Array<CorvalenSemanticChange> details;
  const auto* elements = object.getProperty("semanticChangeDetails").getArray();
  if (elements == nullptr) return details;
  for (const auto& element : *elements) {
    const auto* detail = element.getDynamicObject();
    if (detail == nullptr) continue;
    CorvalenSemanticChange change;
    change.text = textProperty(detail, "text").trim();
    if (change.text.isEmpty()) continue;
    change.trackName = textProperty(detail, "trackName").trim();
    // Only a whole JSON number names a track; the parser keeps every 32-bit one as an int, so a
    // 64-bit one is out of range.
    const auto& number = detail->getProperty("trackNumber");
    // 2.0, "4" and 5000000000 are not held as an int and leave the default; -3 is raised to 0.
    if (number.isInt()) change.trackNumber = std::max(0, static_cast<int>(number));
    const auto& automation = detail->getProperty("automation");
    if (automation.getDynamicObject() != nullptr) change.automation = automation;
    details.add(change);
  }
  return details;
}
