// The fields every cloud reply leads with, the status's included, written in their order by one
// writer.
#pragma once

#include "internal/base/json_writer.h"

namespace tamsel {

// Opens the reply's object and writes "ok", "state", "message", then "errorDetails", "warning" and
// "recommendedAction" when set; the caller writes its own fields and closes the object.
template <typename CloudReply>
void beginCloudReplyObject(base::json::Writer& w, const CloudReply& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::field(w, "state", v.state);
  base::json::field(w, "message", v.message);
  base::json::fieldIfSet(w, "errorDetails", v.errorDetails);
  base::json::fieldIfSet(w, "warning", v.warning);
  base::json::fieldIfSet(w, "recommendedAction", v.recommendedAction);
}

}  // namespace tamsel
