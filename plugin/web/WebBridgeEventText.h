// An event's payload as text for the page, written so that what the page already holds need not
// travel again. A state published ten times a second while a note is typed carries the same
// 2,000-row list each time, as the very same object: the writer remembers the last payload of
// each event and the texts of its large values, and a large object or array that is the very
// object sent at the same place last time is written as null and named in a list of references.
// The page's bootstrap puts back the value it kept from that event, the same script object, so the
// page still receives whole payloads. The whole text stays at hand too (the remembered texts are
// shared, not copied), for a page that does not hold the event before: a page just served, or
// one that missed events.
//
// An object or array emitted again must not have been changed in place since: the page would be
// given its earlier content. Every payload the plug-in sends is built afresh, sharing only values
// it never changes (the list's rows, the edit menu).
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelmo {

struct WebBridgePayloadText {
  // The payload with every referenced value written as null.
  std::string text;
  // Where each of those nulls starts in `text`, and the value's own text.
  std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> holes;
  // The referenced values' places, a JSON array of key paths ("[]" with none).
  std::string references = "[]";

  bool referencesAny() const { return !holes.empty(); }
  // The whole payload: `text` with each hole's own text in place of its null.
  void appendWhole(std::string& out) const;
};

class WebBridgePayloadWriter {
 public:
  // Values smaller than this are written out every time: their text costs less than the care.
  static constexpr std::size_t kReferenceMinimum = 16 * 1024;

  // `payload` as text against the payload written last; it becomes the one written last.
  WebBridgePayloadText write(const juce::var& payload);

 private:
  using Path = std::vector<std::string>;
  using Texts = std::map<Path, std::shared_ptr<const std::string>>;

  void write(const juce::var& value, const juce::var& before, Path& path, WebBridgePayloadText& out, Texts& next);

  juce::var last;
  // The texts of the last payload's large values, by their place in it.
  Texts texts;
};

}  // namespace pelmo
