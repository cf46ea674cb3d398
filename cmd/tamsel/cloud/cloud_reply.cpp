/*
 * Sizes and reads a cloud reply in two passes over the same text. The caller gets a byte limit
 * from the request it sends, then hands status, body and that limit to the reader. The first pass
 * checks the syntax of the whole body and picks out a refusal's words; the second runs only for an
 * object body and a caller with a record reader, and fills the caller's record.
 */
#include "cmd/tamsel/cloud/cloud_reply.h"

#include <utility>

#include "internal/base/json_stream_reader.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// The text of a member, or nothing when it holds another kind of value: a refusal's words are
// read as the account replies' are, whatever else its members hold.
struct lenientText {
  std::string& text;
};

base::Error readJSON(base::json::StreamReader& s, lenientText& out) {
  base::json::StreamReader::Kind kind;
  if (!s.peek(kind)) return s.error();
  // A value of another kind must still be consumed so that the next member can be read:
  // {"message":{"a":1},"error":"no room"} leaves message empty and still yields the error.
  const bool read = kind == base::json::StreamReader::Kind::kString ? s.readString(out.text) : s.skipValue();
  return read ? base::Error{} : s.error();
}

struct refusalWordsRecord {
  serviceRefusalWords words;
};

template <class Fields>
void recordFields(Fields& r, refusalWordsRecord& out) {
  lenientText message{out.words.message}, error{out.words.error}, code{out.words.errorCode},
      request{out.words.requestID};
  r.field("message", message).field("error", error).field("errorCode", code).field("requestId", request);
}

// The first pass: whether the body is one JSON value and an object, and a refusal's words. Only
// one member's value is held at a time.
struct bodyShape {
  base::Error syntax;
  bool object = false;
  serviceRefusalWords words;
};

bodyShape shapeOf(const std::string& body) {
  bodyShape out;
  base::json::StreamReader s(body);
  base::json::StreamReader::Kind kind;
  refusalWordsRecord record;
  if (s.peek(kind)) {
    if (kind == base::json::StreamReader::Kind::kObject) {
      out.syntax = base::json::readRecord(s, "reply", record);
    } else {
      s.skipValue();
    }
  }
  // Text after the value counts as a syntax error too, so "{} x" is not an object reply.
  if (!out.syntax && !s.finish()) out.syntax = s.error();
  if (out.syntax) return out;
  out.object = kind == base::json::StreamReader::Kind::kObject;
  // Handed over only once the whole body has parsed: a refusal cut short after its "message"
  // yields no words.
  out.words = std::move(record.words);
  return out;
}

}  // namespace

size_t cloudReplyLimit(std::string_view request) {
  base::json::StreamReader s(request);
  std::string key, action;
  if (s.beginObject()) {
    while (s.nextKey(key)) {
      // Only a top-level "action" counts, and the first one ends the scan. A request without one
      // gets the largest limit.
      if (key == "action") {
        s.readString(action);
        break;
      }
      if (!s.skipValue()) break;
    }
  }
  if (action == "createProject" || action == "getProject" || action == "completeSync" || action == "cancelSync" ||
      action == "finalizeUploadedObjects") {
    return 1 * kMiB;
  }
  if (action == "listProjects") return 16 * kMiB;
  return 64 * kMiB;
}

cloudReplyRead readCloudReplyWith(int status, const std::string& statusText, const std::string& body, size_t limit,
                                  std::string_view path, const cloudReplyRecordReader* readRecord) {
  cloudReplyRead out;
  if (body.size() > limit) {
    out.call.error = base::Error::New("Pelmo response exceeded " + std::to_string(limit / kMiB) + " MiB",
                                      &kServiceReplyUnreadable);
    return out;
  }
  const bool success = status >= 200 && status <= 299;
  bodyShape shape;
  if (!body.empty()) shape = shapeOf(body);
  // Without a record reader, a 200 whose body is plain "OK" is no error and just leaves object
  // false. A refusal that is not JSON goes on to be reported by its status.
  if (success && shape.syntax && readRecord != nullptr) {
    out.call.error = base::Error::Wrap("decode " + std::string(path) + " response: " + shape.syntax.message(),
                                       shape.syntax, &kServiceReplyUnreadable);
    return out;
  }
  out.object = shape.object;
  if (!success) {
    out.call = serviceRefusal(status, statusText, shape.words);
    const std::string_view error = base::trimSpace(shape.words.error);
    // A space inside the trimmed error marks it as words: "not_found" is a code, "project not
    // found" a sentence.
    out.sentence = !base::trimSpace(shape.words.message).empty() || error.find(' ') != std::string_view::npos;
  }
  if (readRecord == nullptr || !out.object) return out;
  base::json::StreamReader s(body);
  // Must stay alive while the record is read. A 1 MiB body allows 4 MiB for its text plus the 4
  // MiB allowance.
  base::json::RecordBudget budget(body.size(), kCloudReplyRecordBytesPerTextByte, kCloudReplyRecordAllowance);
  out.decodeError = (*readRecord)(s);
  return out;
}

}  // namespace tamsel
