// What a helper holding the run's token answers to the plug-in's health check: the proof header
// over the request's nonce, for stub helpers in tests.
#pragma once

#include <optional>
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

// The answer of a helper holding `token` when the request is its health check: fixtures whose
// stub stands in for the real helper answer it first, since the plug-in talks only to a helper
// that proved it holds the token. Nothing for any other path.
inline std::optional<StubReply> provenHealthReply(const StubRequest& request, const std::string& token) {
  if (request.target.rfind("/health", 0) != 0) return std::nullopt;
  return StubReply{200, R"({"ok":true,"version":"0.21.0-beta.1","helperApiVersion":"0.21.0-beta.1"})",
                   "application/json", 0, healthProofHeader(request, token)};
}

}  // namespace pelmo_testing
