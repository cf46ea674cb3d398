#include "cmd/tamsel/cloud/presigned_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/numbers.h"
#include "internal/base/unicode.h"
#include "internal/base/url_query.h"

namespace tamsel {

namespace {

std::atomic<int64_t> retryUnitMs{250};

// One kind per HTTP status, so that the status is found by identity like any other kind.
constexpr int kFirstStatus = 100;
constexpr int kLastStatus = 599;
const base::ErrorKind* storageStatusKinds() {
  static const std::array<base::ErrorKind, kLastStatus - kFirstStatus + 1> kinds = [] {
    std::array<base::ErrorKind, kLastStatus - kFirstStatus + 1> all{};
    all.fill(base::ErrorKind{"object storage refused the transfer"});
    return all;
  }();
  return kinds.data();
}

CloudTransferFailure failure(base::Error error, int status, bool retryable, bool refreshPlan) {
  error = withCloudStorageStatus(error, status);
  if (retryable) error = base::Error::Wrap(error.message(), error, &kCloudTransferRetryable);
  if (refreshPlan) error = base::Error::Wrap(error.message(), error, &kCloudTransferRefreshPlan);
  return CloudTransferFailure{error, status, retryable, refreshPlan};
}

// The first value of a query parameter of the address.
std::optional<std::string> queryValue(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    std::optional<std::string> key = base::queryUnescape(pair.substr(0, eq));
    if (key && *key == name) {
      return base::queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

// 20260511T093000Z as seconds since the epoch.
std::optional<int64_t> parseAmzDate(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) { return std::atoi(std::string(text.substr(at, n)).c_str()); };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<int64_t>(timegm(&tm));
}

// Reads the byte range [offset, offset + size) of the file with positioned reads, so the parts
// of one object can share one descriptor.
CloudBodySource sectionSource(int fd, int64_t offset, int64_t size) {
  auto done = std::make_shared<int64_t>(0);
  return [fd, offset, size, done](char* buffer, size_t room) -> base::Result<size_t> {
    const int64_t left = size - *done;
    if (left <= 0) return size_t{0};
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
    ssize_t n;
    do {
      n = pread(fd, buffer, want, static_cast<off_t>(offset + *done));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::Error::FromErrno(errno, "read", "object file");
    if (n == 0) return base::Error::New("object file ended before its planned size");
    *done += n;
    return static_cast<size_t>(n);
  };
}

CloudTransferFailure putRange(const store::Context& ctx, int fd, int64_t offset, int64_t size, const std::string& url,
                              const CloudProgress& progress, CloudHTTPResponse& reply) {
  CloudHTTPRequest request;
  request.method = "PUT";
  request.url = url;
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.source = sectionSource(fd, offset, size);
  request.contentLength = size;
  // Progress is what storage took, not what the socket buffered: on a slow line the buffers take
  // megabytes in the first instant, which then crawl.
  request.onAcknowledged = progress;
  base::Result<CloudHTTPResponse> sent = cloudHTTPClient().send(ctx, request, 4096);
  if (!sent.ok()) return cloudSendFailure(ctx, sent.error());
  reply = std::move(*sent);
  if (reply.status < 200 || reply.status > 299) return cloudTransferStatusError(reply);
  return {};
}

}  // namespace

base::Error withCloudStorageStatus(const base::Error& error, int status) {
  if (!error || status < kFirstStatus || status > kLastStatus) return error;
  return base::Error::Wrap(error.message(), error, &storageStatusKinds()[status - kFirstStatus]);
}

int cloudStorageStatus(const base::Error& error) {
  const base::ErrorKind* first = storageStatusKinds();
  for (const base::Error* e = &error; *e; e = &e->cause()) {
    const base::ErrorKind* kind = e->kind();
    if (kind >= first && kind <= first + (kLastStatus - kFirstStatus)) return kFirstStatus + static_cast<int>(kind - first);
  }
  return 0;
}

base::Error errCloudSyncCanceled() { return base::Error::New(kCloudSyncCanceled.name, &kCloudSyncCanceled); }

bool isCloudSyncCancelledError(const base::Error& err) {
  return err.is(kCloudSyncCanceled) || err.is(store::kContextCanceled);
}

base::Error cloudRequestError(const store::Context& ctx, const base::Error& err) {
  if (err.is(store::kContextCanceled)) return errCloudSyncCanceled();
  base::Error ended = ctx.err();
  if (ended && ended.is(store::kContextCanceled)) return errCloudSyncCanceled();
  return err;
}

CloudTransferFailure checkCloudUploadURLExpiry(std::string_view url, base::TimePoint now) {
  std::optional<std::string> date = queryValue(url, "X-Amz-Date");
  std::optional<std::string> expires = queryValue(url, "X-Amz-Expires");
  if (!date || !expires) return {};
  std::optional<int64_t> signedAt = parseAmzDate(*date);
  std::optional<int64_t> seconds = base::parseInt64(*expires);
  if (!signedAt || !seconds || *seconds < 1 || *seconds > 604800) return {};
  if (now < base::fromUnixSeconds(*signedAt + *seconds)) return {};
  return failure(base::Error::New("upload link expired"), 403, false, true);
}

CloudTransferFailure cloudTransferStatusError(const CloudHTTPResponse& response) {
  const std::string_view body = std::string_view(response.body).substr(0, 4096);
  // The storage's own words (an S3 error document) stay in the chain for the details; the
  // producer reads one sentence: the status and, when the storage named it, its error code.
  const std::string said = response.statusText + " " + std::string(base::trimSpace(body));
  base::Error raw = base::Error::New(std::string(base::trimSpace(said)));
  std::string code;
  if (const size_t open = body.find("<Code>"); open != std::string_view::npos) {
    const size_t from = open + 6;
    const size_t close = body.find("</Code>", from);
    if (close != std::string_view::npos && close - from <= 64) {
      code = std::string(base::trimSpace(body.substr(from, close - from)));
    }
  }
  const bool plainCode = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  });
  std::string status = std::string(base::trimSpace(response.statusText));
  if (status.empty()) status = std::to_string(response.status);
  const std::string named = plainCode ? " (" + code + ")" : "";
  const std::string message = "Pelmo cloud storage refused the transfer: " + status + named + ".";
  const int s = response.status;
  return failure(base::Error::Wrap(message, raw), s, s == 408 || s == 425 || s == 429 || s >= 500, false);
}

std::string sanitizedUploadError(const base::Error& err) {
  for (const base::Error* e = &err; !e->ok(); e = &e->cause()) {
    if (e->kind() == &kCloudHTTPSendError && !e->cause().ok()) return e->cause().message();
  }
  return err.message();
}

CloudTransferFailure cloudSendFailure(const store::Context& ctx, const base::Error& err) {
  if (ctx.err() || isCloudSyncCancelledError(err)) return {errCloudSyncCanceled(), 0, false, false};
  return failure(base::Error::Wrap("send failed: " + sanitizedUploadError(err), err), 0, true, false);
}

void setCloudRetryUnitForTests(std::chrono::milliseconds unit) { retryUnitMs = unit.count(); }

base::Error sleepBeforeCloudUploadRetry(const store::Context& ctx, int attempt) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(int64_t{attempt} * attempt * retryUnitMs.load());
  // The store's context has no waiting primitive: short naps keep a cancellation prompt.
  while (std::chrono::steady_clock::now() < until) {
    if (ctx.err()) return errCloudSyncCanceled();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
  }
  if (ctx.err()) return errCloudSyncCanceled();
  return {};
}

int cloudConcurrencyLimit(const char* variable, int defaultValue) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr) return defaultValue;
  std::optional<int64_t> value = base::parseInt64(base::trimSpace(raw));
  if (!value || *value <= 0) return defaultValue;
  return static_cast<int>(std::min<int64_t>(*value, 16));
}

CloudTransferFailure uploadCloudObjectAttempt(const store::Context& ctx, const store::CloudObject& object,
                                              const std::string& url, const CloudProgress& progress) {
  if (CloudTransferFailure expired = checkCloudUploadURLExpiry(url, std::chrono::system_clock::now())) return expired;
  const int fd = open(object.LocalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {base::Error::FromErrno(errno, "open", object.LocalPath), 0, false, false};
  CloudHTTPResponse reply;
  CloudTransferFailure result = putRange(ctx, fd, 0, object.Size, url, progress, reply);
  close(fd);
  return result;
}

CloudTransferFailure uploadCloudMultipartPartAttempt(const store::Context& ctx, int fd, int64_t offset, int64_t size,
                                                     const std::string& url, const CloudProgress& progress,
                                                     std::string& etag) {
  if (CloudTransferFailure expired = checkCloudUploadURLExpiry(url, std::chrono::system_clock::now())) return expired;
  if (offset < 0 || size < 0 || size > std::numeric_limits<int64_t>::max() - offset) {
    return {base::Error::New("multipart part is outside the object"), 0, false, false};
  }
  CloudHTTPResponse reply;
  if (CloudTransferFailure failed = putRange(ctx, fd, offset, size, url, progress, reply)) return failed;
  etag = std::string(base::trimSpace(reply.header("ETag")));
  if (etag.empty()) return failure(base::Error::New("multipart part upload did not return an ETag"), 0, true, false);
  return {};
}

}  // namespace tamsel
