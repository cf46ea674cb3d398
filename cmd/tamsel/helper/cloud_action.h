// The one way the helper's cloud operations send a cloud action: a JSON request object whose
// "action" names it, answered by the service's JSON reply. Replaceable per process so the
// operations are tested against a fake service.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cmd/tamsel/helper/cloud_errors.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// The failure of one action, with what the service said when it refused (status outside 2xx).
struct cloudActionResult {
  base::Error error;
  std::optional<cloudServiceRefusal> refusal;
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Sends the request (compact JSON) and fills reply with the decoded reply, also when the reply
// refuses (its "ok" false), so the caller can read its "error".
using cloudActionSender =
    std::function<cloudActionResult(const store::Context& ctx, const std::string& request, base::json::Value* reply)>;

cloudActionResult sendCloudAction(const store::Context& ctx, const std::string& request, base::json::Value* reply);

class ScopedCloudActionSender {
 public:
  explicit ScopedCloudActionSender(cloudActionSender sender);
  ~ScopedCloudActionSender();
  ScopedCloudActionSender(const ScopedCloudActionSender&) = delete;
  ScopedCloudActionSender& operator=(const ScopedCloudActionSender&) = delete;

 private:
  cloudActionSender previous_;
};

// "YYYYMMDDTHHMMSS.nnnnnnnnnZ" of now in UTC: the time part of journal ids.
std::string cloudJournalStamp();

}  // namespace tamsel
