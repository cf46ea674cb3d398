// What a helper holding the run's token answers to the plug-in's health check: the proof header
// over the request's nonce, for stub helpers in tests.
#pragma once

#include <string>

#include "internal/base/hmac_sha256.h"
#include "plugin/testing/StubHelperServer.h"

namespace pelmo_testing {

// The proof header line for `token`; empty when the request carries no nonce.
inline std::string healthProofHeader(const StubRequest& request, const std::string& token) {
  const auto nonce = request.headers.find("x-pelmo-health-nonce");
  if (nonce == request.headers.end()) return {};
  return "X-Pelmo-Health-Proof: " + base::hmacSha256Hex(token, nonce->second) + "\r\n";
}

}  // namespace pelmo_testing
