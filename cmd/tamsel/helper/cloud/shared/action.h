// The helper's cloud operations send their actions through the cloud client's replaceable
// endpoint; this adds what a failure report needs of a refusal, and the time stamp of journal ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/cloud/shared/errors.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// The failure of one action, with what the service said when it refused (status outside 2xx).
struct cloudActionResult {
  base::Error error;
  std::optional<cloudServiceRefusal> refusal;
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Sends the request (compact JSON); reply is filled also when the service refuses, so the
// caller can read its "error". A cancelled context gives the cancelled-sync failure.
cloudActionResult sendCloudAction(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply);

// The refusal's details found in the failure's chain, if any.
std::optional<cloudServiceRefusal> cloudServiceRefusalOf(const base::Error& err);

// An identifier the service hands out and the journal keeps (an upload session, a multipart
// upload): 1 to 1024 printable ASCII characters without blanks. Anything else is refused
// before it is stored, so a reply cannot grow the journal without bound.
inline constexpr size_t kCloudServiceIDMaxBytes = 1024;
bool plausibleCloudID(std::string_view id);

// "YYYYMMDDTHHMMSS.nnnnnnnnnZ" of now in UTC: the time part of journal ids.
std::string cloudJournalStamp();

}  // namespace tamsel
