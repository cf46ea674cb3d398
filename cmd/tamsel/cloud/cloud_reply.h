// Reading a reply of the cloud endpoint: how many bytes each action's reply may have, and its
// record filled straight from its text. A tree of the text took 19 to 30 bytes of memory for
// each byte (a 64 MiB reply: up to 3.4 GB, refusals included); records read from the text take
// about what they hold, and a reply whose records would take more than a few times its text is
// refused while it is read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/tamsel/account/service_client.h"
#include "internal/base/error.h"
#include "internal/base/json_stream_reader.h"

namespace tamsel {

// The most bytes the reply to an action may have, fitted to what the action answers: a project
// or a session's end is a few kilobytes, the project list a few megabytes, the plans and
// histories (presigned addresses, up to 50,000 checkpoints) tens of megabytes.
size_t cloudReplyLimit(std::string_view request);

// Records of a reply may take this many bytes for each byte of its text, beyond a fixed
// allowance: real replies take one or two (their text holds what their records hold); a text
// shaped to build large records from few bytes ("[{},{},...]") is refused.
inline constexpr size_t kCloudReplyRecordBytesPerTextByte = 4;
inline constexpr size_t kCloudReplyRecordAllowance = size_t(4) << 20;

struct cloudReplyRead {
  // As readServiceReply gives it: a refusal (status outside 2xx) with its status and words, a
  // body past the limit, or a success whose body is not JSON (kServiceReplyUnreadable).
  accountCall call;
  bool object = false;    // the body is one JSON object
  bool sentence = false;  // a refusal says why in its own words: a "message", or an "error" of words, not a code
  base::Error decodeError;  // the object could not be read into the reply record
};

// Fills the caller's record from an object body; the reader stands for the record, so this file
// needs to know none of the endpoint's records.
using cloudReplyRecordReader = std::function<base::Error(base::json::StreamReader&)>;

// Reads a reply of at most limit bytes (a success that is not JSON names path). With a record
// reader, an object body (a refusal's too) is read into its record, under the bounds above; the
// record may be partly filled when decodeError is set. cloud_api.h's readCloudReply gives the
// endpoint's reply record.
cloudReplyRead readCloudReplyWith(int status, const std::string& statusText, const std::string& body, size_t limit,
                                  std::string_view path, const cloudReplyRecordReader* readRecord);

}  // namespace tamsel
