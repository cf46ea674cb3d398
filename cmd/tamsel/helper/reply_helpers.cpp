#include "cmd/tamsel/helper/reply_helpers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace tamsel {

void writeJSON(base::json::Writer& w, const errorResponse& v) {
  w.beginObject();
  base::json::field(w, "error", v.error);
  w.endObject();
}

bool requireMethod(HelperReply& reply, const HelperRequest& request, std::string_view method) {
  if (request.method == method) return true;
  reply.setHeader("Allow", std::string(method));
  writeHelperError(reply, 405, "method " + request.method + " is not allowed");
  return false;
}

void writeHelperJSONText(HelperReply& reply, int status, const base::Result<std::string>& json) {
  // A record that cannot be encoded (a NaN in it) leaves the reply with its status only.
  if (json.ok()) return writeHelperJSONView(reply, status, *json);
  reply.setHeader("Content-Type", "application/json");
  reply.writeStatus(status);
}

void writeHelperJSONView(HelperReply& reply, int status, std::string_view json) {
  reply.setHeader("Content-Type", "application/json");
  reply.writeStatus(status);
  reply.write(json);
  reply.write("\n");
}

void writeHelperError(HelperReply& reply, int status, const base::Error& err) {
  writeHelperJSON(reply, status, errorResponse{err.message()});
}

void writeHelperError(HelperReply& reply, int status, std::string_view message) {
  writeHelperJSON(reply, status, errorResponse{std::string(message)});
}

base::Error requireProjectRoot(std::string_view projectRoot) {
  if (projectRoot.empty()) return base::Error::New("projectRoot is required");
  return {};
}

void writeDecodeError(HelperReply& reply, const base::Error& err) {
  writeHelperError(reply, 400, base::Error::WithPrefix("decode request: ", err));
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the first JSON value of text (after leading white space), or nothing when the
// text ends before the value does. The value is not checked here; the reader does that.
std::optional<size_t> firstValueLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return i + 1;
    } else if (depth == 0 && (isSpace(c) || c == ',')) {
      return i;  // the end of a number or a literal
    }
  }
  return std::nullopt;
}

// The first key or text of the value that holds a NUL character, by its key ("" for the top).
std::optional<std::string> nulField(const base::json::Value& value, const std::string& key) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().find('\0') != std::string::npos) return key;
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name.find('\0') != std::string::npos) return name;
      if (auto found = nulField(member, name)) return found;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (auto found = nulField(item, key)) return found;
    }
  }
  return std::nullopt;
}

// Every request field, in a query or at the top of a body, that names a folder or a document.
constexpr std::string_view kPathFields[] = {"projectRoot",        "destination",       "parentFolder",
                                            "currentProjectRoot", "targetProjectRoot", "targetSetPath"};

// The refusal of a path field whose value is not an absolute path; nothing for other fields and
// for values that are blank (a route says whether it needs one).
std::optional<std::string> relativePathRefusal(std::string_view key, std::string_view value) {
  if (std::find(std::begin(kPathFields), std::end(kPathFields), key) == std::end(kPathFields)) return std::nullopt;
  std::string_view trimmed = base::trimSpace(value);
  if (trimmed.empty() || base::isAbsPath(trimmed)) return std::nullopt;
  return std::string(key) + " must be an absolute path, not " + base::quote(value);
}

std::optional<std::string> relativeBodyPath(const base::json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [name, member] : value.items()) {
    if (!member.is_string()) continue;
    if (auto refusal = relativePathRefusal(name, member.get_ref<const std::string&>())) return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> relativePathQueryField(const HelperRequest& request) {
  for (const auto& [key, value] : request.query) {
    if (auto refusal = relativePathRefusal(key, value)) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> nulQueryField(const HelperRequest& request) {
  for (const auto& [key, value] : request.query) {
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return key;
  }
  return std::nullopt;
}

void writeNulFieldError(HelperReply& reply, const std::string& field) {
  writeHelperError(reply, 400, "request field " + base::quote(field) + " holds a NUL character");
}

bool readHelperRequestValue(HelperReply& reply, const HelperRequest& request, base::json::Value& value) {
  std::string_view body = request.body;
  std::optional<size_t> length = firstValueLength(body);
  if (!length && request.bodyOverLimit) {
    writeHelperError(reply, 413, "request body is larger than " + std::to_string(kHelperBodyLimit) + " bytes");
    return false;
  }
  bool blank = true;
  for (char c : body) blank = blank && isSpace(c);
  if (blank) {
    writeDecodeError(reply, base::Error::New("EOF"));
    return false;
  }
  // A scalar that ends the body is whole; an unfinished object or string fails in the reader.
  auto parsed = base::json::parse(length ? body.substr(0, *length) : body);
  if (!parsed.ok()) {
    writeDecodeError(reply, parsed.error());
    return false;
  }
  // No field of a request holds a NUL: in a path the system would stop at it and use another
  // folder than the one named (and checked), in a text it is never meant.
  if (auto field = nulField(*parsed, "")) {
    writeNulFieldError(reply, *field);
    return false;
  }
  if (auto refusal = relativeBodyPath(*parsed)) {
    writeHelperError(reply, 400, *refusal);
    return false;
  }
  value = std::move(*parsed);
  return true;
}

}  // namespace tamsel
