// One attempt of a presigned object transfer (a whole object, or one part of a multipart
// upload), the failure record that tells the caller whether to try again or to ask for fresh
// addresses, and the helpers every transfer loop shares: the local expiry test of an address,
// the back-off pause, cancellation and the concurrency settings. Object bytes never pass through
// the service: its plans hand out addresses that carry their own authorisation in the query, so
// no address is ever written into a failure, a log line or the journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/tamsel/cloud/cloud_http.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

// The one failure of a cancelled cloud operation.
inline constexpr base::ErrorKind kCloudSyncCanceled{"cloud sync canceled"};
base::Error errCloudSyncCanceled();
// True when the failure is, or wraps, the cancelled-sync failure or a context's cancellation.
bool isCloudSyncCancelledError(const base::Error& err);
// The cancelled-sync failure when the context has ended, else the failure unchanged.
base::Error cloudRequestError(const store::Context& ctx, const base::Error& err);

// A failed presigned attempt. error is empty on success.
struct CloudTransferFailure {
  base::Error error;
  int statusCode = 0;        // the storage's status; 0 without a reply
  bool retryable = false;    // the same attempt may be repeated after a pause
  bool refreshPlan = false;  // the address is unusable: fresh addresses are needed
  explicit operator bool() const { return static_cast<bool>(error); }
};
// Kinds carried by the error of a CloudTransferFailure, so that the flags survive wrapping.
inline constexpr base::ErrorKind kCloudTransferRetryable{"retryable cloud transfer failure"};
inline constexpr base::ErrorKind kCloudTransferRefreshPlan{"cloud transfer needs a new plan"};
// The storage's status of a failed transfer travels in the chain too, so the failure can still
// be told apart (an expired link from a busy store) after the engines wrap it; 0 when the chain
// holds no storage reply.
base::Error withCloudStorageStatus(const base::Error& error, int status);
int cloudStorageStatus(const base::Error& error);

// "upload link expired" (403, new plan) for an address whose X-Amz-Date plus X-Amz-Expires
// lies in the past; anything it cannot read passes.
CloudTransferFailure checkCloudUploadURLExpiry(std::string_view url, base::TimePoint now);
// The failure for a reply outside 2xx: its status line and up to 4096 bytes of its body.
CloudTransferFailure cloudTransferStatusError(const CloudHTTPResponse& response);
// The failure's text without any request address.
std::string sanitizedUploadError(const base::Error& err);
// A transport failure: cancelled when ctx ended, else "send failed: <text without address>".
CloudTransferFailure cloudSendFailure(const store::Context& ctx, const base::Error& err);

// Waits attempt x attempt x 250 ms (the unit is a setting for tests); errCloudSyncCanceled when
// ctx ends first.
base::Error sleepBeforeCloudUploadRetry(const store::Context& ctx, int attempt);
void setCloudRetryUnitForTests(std::chrono::milliseconds unit);

// The environment variable as a worker count from 1 to 16; the default when unset or unusable.
int cloudConcurrencyLimit(const char* variable, int defaultValue);

// Running total of body bytes sent or received.
using CloudProgress = std::function<void(int64_t total)>;

// PUT of the whole object from its local file (object.Size bytes).
CloudTransferFailure uploadCloudObjectAttempt(const store::Context& ctx, const store::CloudObject& object,
                                              const std::string& url, const CloudProgress& progress);
// PUT of [offset, offset + size) of the open file; the part's ETag as returned (quotes kept).
CloudTransferFailure uploadCloudMultipartPartAttempt(const store::Context& ctx, int fd, int64_t offset, int64_t size,
                                                     const std::string& url, const CloudProgress& progress,
                                                     std::string& etag);

}  // namespace tamsel
