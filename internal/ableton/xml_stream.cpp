#include "internal/ableton/xml_stream.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace ableton {
namespace {

constexpr int kChunkSize = 64 * 1024;

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

struct ReadState {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  size_t maxDepth = 0;
  size_t depth = 0;
  // Set when a callback stopped the parser; it replaces expat's "parsing aborted".
  std::string stopReason;
  std::vector<XmlAttribute> attributes;
};

void stop(ReadState& state, std::string reason) {
  if (state.stopReason.empty()) state.stopReason = std::move(reason);
  XML_StopParser(state.parser, XML_FALSE);
}

// Runs the body of a callback; an exception (memory exhausted, say) must not unwind through
// expat's C frames, so it stops the read and becomes its error. The fallback texts are short
// enough to need no memory of their own.
template <class F>
void guarded(ReadState& state, F&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    stop(state, "out of memory");
  } catch (const std::exception& e) {
    try {
      stop(state, std::string("reader failure: ") + e.what());
    } catch (...) {
      stop(state, "reader failure");
    }
  } catch (...) {
    stop(state, "reader failure");
  }
}

// Stops the read when the handler found the document unreadable.
void checkHandler(ReadState& state) {
  std::string_view failure = state.handler->failure();
  if (!failure.empty()) stop(state, std::string(failure));
}

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<ReadState*>(data);
  if (!state.stopReason.empty()) return;
  guarded(state, [&] {
    if (state.depth >= state.maxDepth) {
      stop(state, "elements nested more than " + std::to_string(state.maxDepth) + " levels deep");
      return;
    }
    ++state.depth;
    state.attributes.clear();
    for (const XML_Char** pair = attributes; pair[0] != nullptr; pair += 2) {
      state.attributes.push_back({pair[0], pair[1]});
    }
    state.handler->startElement(localName(name), XmlAttributes(state.attributes.data(), state.attributes.size()));
    checkHandler(state);
  });
}

void onEnd(void* data, const XML_Char* name) {
  auto& state = *static_cast<ReadState*>(data);
  if (!state.stopReason.empty()) return;  // expat may still report the end of the refused element
  if (state.depth > 0) --state.depth;
  guarded(state, [&] { state.handler->endElement(localName(name)); });
}

void onCharacters(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<ReadState*>(data);
  if (!state.stopReason.empty() || length <= 0) return;
  guarded(state, [&] { state.handler->characters(std::string_view(text, static_cast<size_t>(length))); });
}

// Entity declarations are the material of entity-expansion bombs; a set never declares any.
void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                         const XML_Char*, const XML_Char*) {
  auto& state = *static_cast<ReadState*>(data);
  guarded(state, [&] { stop(state, "entity declarations are not allowed"); });
}

// An entity that is referenced but not declared where the reader can see it (the document names
// an external DTD): its text is unknown, so the document cannot be read faithfully.
void onSkippedEntity(void* data, const XML_Char* name, int) {
  auto& state = *static_cast<ReadState*>(data);
  guarded(state, [&] { stop(state, std::string("undefined entity &") + name + ";"); });
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

base::Error readXml(ByteSource& source, XmlHandler& handler, size_t maxDepth) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> owner(XML_ParserCreate(nullptr));
  if (!owner) return base::Error::New("XML reader: out of memory");
  XML_Parser parser = owner.get();
  ReadState state;
  state.parser = parser;
  state.handler = &handler;
  state.maxDepth = maxDepth;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onCharacters);
  XML_SetEntityDeclHandler(parser, onEntityDeclaration);
  XML_SetSkippedEntityHandler(parser, onSkippedEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  auto syntaxError = [&]() {
    std::string reason = state.stopReason;
    if (reason.empty()) {
      const char* text = XML_ErrorString(XML_GetErrorCode(parser));
      reason = text != nullptr ? text : "malformed XML";
    }
    return base::Error::New("XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                            reason);
  };

  // White space before the first tag (line breaks ahead of the XML declaration, say) is no
  // part of the document; expat would refuse a declaration that does not come first.
  bool started = false;
  for (;;) {
    char* buffer = static_cast<char*>(XML_GetBuffer(parser, kChunkSize));
    if (buffer == nullptr) return syntaxError();
    base::Result<size_t> got = source.read(buffer, kChunkSize);
    if (!got.ok()) return got.error();
    size_t length = *got;
    if (!started && length > 0) {
      size_t skip = 0;
      while (skip < length && isXmlSpace(buffer[skip])) ++skip;
      if (skip == length) continue;  // only white space so far
      if (skip > 0) std::memmove(buffer, buffer + skip, length - skip);
      length -= skip;
      started = true;
    }
    const bool last = length == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return syntaxError();
    }
    if (last) return {};
  }
}

}  // namespace ableton
