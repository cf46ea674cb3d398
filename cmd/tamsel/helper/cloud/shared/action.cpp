/*
 * Posts one cloud action through the replaceable endpoint and splits a failure into an error for
 * the user and the refusal details a report needs. The ID check and the journal time stamp stand
 * apart from that path and keep no state.
 */
#include "cmd/tamsel/helper/cloud/shared/action.h"

#include "cmd/tamsel/cloud/presigned_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tamsel {

std::optional<cloudServiceRefusal> cloudServiceRefusalOf(const base::Error& err) {
  std::optional<accountHTTPErrorInfo> info = findAccountHTTPError(err);
  if (!info) return std::nullopt;
  return cloudServiceRefusal{info->statusCode, info->errorCode, info->requestID};
}

cloudActionResult sendCloudAction(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) {
  // A context that has already ended is answered here, before the post, so nothing is sent, reply
  // stays untouched and the result carries no refusal.
  if (base::Error err = ctx.err()) return {cloudRequestError(ctx, err)};
  base::Error err = currentCloudActions().post(ctx, request, reply);
  if (!err) return {};
  return {cloudRequestError(ctx, err), cloudServiceRefusalOf(err)};
}

bool plausibleCloudID(std::string_view id) {
  if (id.empty() || id.size() > kCloudServiceIDMaxBytes) return false;
  // The bounds shut out the blank (0x20) and DEL (0x7f). Bytes from 0x80 up fail as well: negative
  // where char is signed, too large where it is not.
  return std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::string cloudJournalStamp() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Only the part below a whole second is left, so it fits the nine digits: 1.5 s after the epoch
  // gives "19700101T000001.500000000Z".
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d.%09lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(nanos));
  return buffer;
}

}  // namespace tamsel
