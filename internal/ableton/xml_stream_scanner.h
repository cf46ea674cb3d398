// The fast reader of a set's XML, beside expat's (xml_stream.h): a scanner for the plain form the
// DAW writes, which declines every other form for readXml to read.
#pragma once

#include <cstddef>

#include "internal/ableton/xml_stream.h"
#include "internal/base/error.h"

namespace ableton {

// The fast reader for the plain form of the XML that sets hold: true when it read the whole
// document, with the same calls to the handler that readXml makes. False when it declines (any
// form it does not read, any error of the document, a handler that fails or throws, elements
// nested deeper than maxDepth, a source that fails inside a token): the handler has then seen
// part of the document, and the caller reads it again with readXml, which reads it or gives the
// error. A source that fails between tokens ends the read with its error, as readXml does.
base::Result<bool> scanXml(ByteSource& source, XmlHandler& handler, size_t maxDepth = kMaxXmlDepth);

}  // namespace ableton
