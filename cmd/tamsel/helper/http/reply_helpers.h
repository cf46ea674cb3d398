// The small helpers every route of the helper API uses to check a request and write its reply.
// JSON replies are compact, end with one newline, and failures are {"error": text}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

// The body of every failure of a JSON route.
struct errorResponse {
  std::string error;
};
void writeJSON(base::json::Writer& w, const errorResponse& v);

// True when the request's method is exactly method (so HEAD is refused on GET routes); else
// answers 405 with "Allow: <method>" and "method <request's method> is not allowed".
bool requireMethod(HelperReply& reply, const HelperRequest& request, std::string_view method);

// Writes the status and the record's compact JSON with a newline, as application/json.
template <class T>
void writeHelperJSON(HelperReply& reply, int status, const T& record);

// The status is the one failure_status.h gives for err, status proposed.
void writeHelperError(HelperReply& reply, int status, const base::Error& err);
// The same for a message that is not an error value yet.
void writeHelperError(HelperReply& reply, int status, std::string_view message);

// Reads the first JSON value of the body into record (unknown keys ignored, missing keys left
// as they are). A key or text holding a NUL character, and a path field refused by
// pathQueryFieldRefusal's rule, are answered 400. On failure answers 413 when the value runs past
// the body limit, else 400 "decode request: ...", and returns false: the handler stops.
template <class T>
bool decodeHelperRequest(HelperReply& reply, const HelperRequest& request, T& record);

// The key of the first query field that holds a NUL character; the router answers such a
// request 400 (writeNulFieldError) before any route sees it. Bodies are checked as they are
// decoded (decodeHelperRequest).
std::optional<std::string> nulQueryField(const HelperRequest& request);
void writeNulFieldError(HelperReply& reply, const std::string& field);

// Fields that name a folder or a document ("projectRoot", "destination", "parentFolder", "root"
// ...) are judged exactly as the routes use them: the plug-in always sends absolute paths, and
// anything else would be resolved against the helper's own working folder, a place the producer
// never chose. A value of white space only is "<field> is required" (or, for a field the route may
// go without, not absolute); a value that does not start with "/" as given (" /srv/x" included)
// is "<field> must be an absolute path, not <value>". The router answers 400 with this message
// for the first query field refused, before any route sees it; bodies are checked as they are
// decoded (decodeHelperRequest). Empty fields are the routes' to judge, in their own order.
std::optional<std::string> pathQueryFieldRefusal(const HelperRequest& request);

// "projectRoot is required" for an empty root; handlers answer it 400.
base::Error requireProjectRoot(std::string_view projectRoot);

// ---- implementation -------------------------------------------------------------------

// The serialised record, or the failure of serialising it.
void writeHelperJSONText(HelperReply& reply, int status, const base::Result<std::string>& json);
// The same for a text already written.
void writeHelperJSONView(HelperReply& reply, int status, std::string_view json);
// The first JSON value of the body; true with the value, or false after answering the failure.
bool readHelperRequestValue(HelperReply& reply, const HelperRequest& request, base::json::Value& value);
// Answers 400 "decode request: <err>".
void writeDecodeError(HelperReply& reply, const base::Error& err);

template <class T>
void writeHelperJSON(HelperReply& reply, int status, const T& record) {
  writeHelperJSONText(reply, status, base::json::marshal(record));
}

template <class T>
bool decodeHelperRequest(HelperReply& reply, const HelperRequest& request, T& record) {
  base::json::Value value;
  if (!readHelperRequestValue(reply, request, value)) return false;
  if (base::Error err = base::json::decode(value, record)) {
    writeDecodeError(reply, err);
    return false;
  }
  return true;
}

}  // namespace tamsel
