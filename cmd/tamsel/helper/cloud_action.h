// The helper's cloud operations send their actions through the cloud client's replaceable
// endpoint; this adds what a failure report needs of a refusal, and the time stamp of journal ids.
#pragma once

#include <optional>
#include <string>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/cloud_errors.h"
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

// "YYYYMMDDTHHMMSS.nnnnnnnnnZ" of now in UTC: the time part of journal ids.
std::string cloudJournalStamp();

}  // namespace tamsel
