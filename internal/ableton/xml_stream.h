// A streaming XML 1.0 reader (expat) that hands each start tag, end tag and run of character
// data to a handler, pulling its input in chunks from a byte source. No document tree is built.
//
// Untrusted input is expected: entity declarations are refused (no entity can expand into
// more text than the document holds), no external entity is ever loaded, and elements nested
// deeper than a limit stop the read with an error.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/ableton/xml_attributes.h"
#include "internal/base/error.h"

namespace ableton {

// Where the XML text comes from (plain bytes, or a decompressing stream).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `capacity` bytes; 0 at the end of the input. A failure (a damaged compressed
  // stream, for instance) ends the read with that error.
  virtual base::Result<size_t> read(char* buffer, size_t capacity) = 0;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // Names are local names (namespace prefixes removed); attribute names keep their prefixes
  // and are matched by local name through attr().
  virtual void startElement(std::string_view name, const XmlAttributes& attributes) = 0;
  virtual void endElement(std::string_view name) = 0;
  virtual void characters(std::string_view text) = 0;
  // Why the document cannot be read after all (checked after each call above); empty while
  // it can.
  virtual std::string_view failure() const { return {}; }
};

// Elements may nest this deep; real sets stay far below it.
inline constexpr size_t kMaxXmlDepth = 10000;

// Reads the whole input. Leading white space before the first tag is skipped. The error of a
// malformed document reads "XML syntax error on line N: <reason>"; an error of the source is
// returned unchanged.
base::Error readXml(ByteSource& source, XmlHandler& handler, size_t maxDepth = kMaxXmlDepth);

// The fast reader of the plain form sets hold, which declines anything else: xml_stream_scanner.h.

}  // namespace ableton
