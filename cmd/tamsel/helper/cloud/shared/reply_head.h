// The fields every cloud reply leads with, the status's included, written in their order by one
// writer.
#pragma once

#include <string>

#include "internal/base/json_writer.h"

namespace tamsel {

// What every cloud reply says first: whether it worked, the state the folder is in, a sentence
// for the producer, and, when set, details to copy, a warning and the action recommended next.
struct cloudReplyHead {
  bool ok = false;
  std::string state;
  std::string message;
  std::string errorDetails;
  std::string warning;
  std::string recommendedAction;
};

// Opens the reply's object and writes "ok", "state", "message", then "errorDetails", "warning" and
// "recommendedAction" when set; the caller writes its own fields and closes the object.
inline void beginCloudReplyObject(base::json::Writer& w, const cloudReplyHead& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::field(w, "state", v.state);
  base::json::field(w, "message", v.message);
  base::json::fieldIfSet(w, "errorDetails", v.errorDetails);
  base::json::fieldIfSet(w, "warning", v.warning);
  base::json::fieldIfSet(w, "recommendedAction", v.recommendedAction);
}

}  // namespace tamsel
