#include "cmd/tamsel/helper/http/reply_helpers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "cmd/tamsel/helper/http/failure_status.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/system_error_words.h"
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
  writeHelperJSON(reply, helperFailureStatus(err, status), errorResponse{base::inProducerWords(err).message()});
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
                                            "currentProjectRoot", "targetProjectRoot", "targetSetPath",
                                            "root"};

struct routeField {
  std::string_view route;
  std::string_view field;
};

// The path fields a route may be sent without, empty meaning "not given": the idea's default
// folder beside the project, the handoff of a window that has no folder yet, the set the target
// folder opens by default, a remote project created before its folder, a pull into the project
// itself, the handoff asked for instead of a search. Every other path field of a route is one it
// cannot do without.
constexpr routeField kOptionalPathFields[] = {
    {"/detect-project", "root"},
    {"/ideas/create", "destination"},
    {"/ableton/open-project", "currentProjectRoot"},
    {"/ableton/open-project", "targetSetPath"},
    {"/cloud/projects/create", "projectRoot"},
    {"/cloud/pull", "destination"},
};

bool isPathField(std::string_view key) {
  return std::find(std::begin(kPathFields), std::end(kPathFields), key) != std::end(kPathFields);
}

bool isOptionalPathField(std::string_view route, std::string_view key) {
  return std::any_of(std::begin(kOptionalPathFields), std::end(kOptionalPathFields),
                     [&](const routeField& f) { return f.route == route && f.field == key; });
}

// The refusal of a path field's value, judged exactly as the route would use it: a value that is
// only white space names no folder ("<field> is required" where the route needs one), and one
// that does not start with "/" as given (" /srv/x", "\t/srv/x", "relative/dir") would be taken
// relative to the helper's own working folder. Nothing for other fields and for empty values,
// which each route judges in its own order.
std::optional<std::string> pathFieldRefusal(std::string_view route, std::string_view key, std::string_view value) {
  if (value.empty() || !isPathField(key)) return std::nullopt;
  if (base::trimSpace(value).empty() && !isOptionalPathField(route, key)) return std::string(key) + " is required";
  if (base::isAbsPath(value)) return std::nullopt;
  return std::string(key) + " must be an absolute path, not " + base::quote(value);
}

std::optional<std::string> relativeBodyPath(std::string_view route, const base::json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [name, member] : value.items()) {
    if (!member.is_string()) continue;
    if (auto refusal = pathFieldRefusal(route, name, member.get_ref<const std::string&>())) return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pathQueryFieldRefusal(const HelperRequest& request) {
  for (const auto& [key, value] : request.query) {
    if (auto refusal = pathFieldRefusal(request.path, key, value)) return refusal;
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
  if (auto refusal = relativeBodyPath(request.path, *parsed)) {
    writeHelperError(reply, 400, *refusal);
    return false;
  }
  value = std::move(*parsed);
  return true;
}

}  // namespace tamsel
