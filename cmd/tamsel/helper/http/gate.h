// The request gate in front of every route: the request must be addressed to this computer,
// must not come from a web page, must carry the run's token (except the public paths), and a
// POST must be JSON. The token is compared in constant time and never written anywhere but the
// token file.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"

namespace tamsel {

struct helperAuth {
  std::string token;          // 64 lower-case hex digits
  std::set<std::string> hosts;  // accepted Host values, lower case, with the listener's port
};

// Paths that need no token.
bool isHelperPublicPath(std::string_view path);

// The health check's proof that this helper holds the run's token, without sending it: a
// /health request may carry a nonce (32 to 128 lower-case hex digits), and its successful reply
// then carries the HMAC-SHA256 of the nonce under the token, in lower-case hex. A process that
// took the port without the token cannot answer it, so the plug-in sends it nothing else.
inline constexpr std::string_view kHealthNonceHeader = "X-Pelmo-Health-Nonce";
inline constexpr std::string_view kHealthProofHeader = "X-Pelmo-Health-Proof";
// The plug-in's health check claims the token without sending it: the HMAC-SHA256 of "claim:"
// and the nonce under the token, which tells the plug-in's check from a stranger's without
// handing a program that took the port what it needs for the proof.
inline constexpr std::string_view kHealthClaimHeader = "X-Pelmo-Health-Claim";
bool isHealthNonce(std::string_view nonce);

// A fresh token and the Host values accepted for the listener: 127.0.0.1 and localhost, and the
// host of the requested address, each with the listener's actual port.
base::Result<helperAuth> newHelperAuth(const std::string& requestedAddress, const std::string& actualAddress);

// True only when the run's token is set and presented equals it; the time taken does not
// depend on where the two differ.
bool validHelperToken(std::string_view presented, std::string_view token);

// Whether a Content-Type value's media type is application/json (case-insensitive, parameters
// allowed); false for a missing or malformed value.
bool isJSONMediaType(std::string_view contentType);

HelperHandler requireHelperAuth(helperAuth auth, HelperHandler next);

// The same checks as a test of the request's header alone, for the server to apply before it
// reads a body: a refused request is then answered by the gate without its body.
std::function<bool(const HelperRequest&)> admitHelperHeader(helperAuth auth);

// Whether a /health request carries a valid claim of the token (kHealthClaimHeader).
bool validHealthClaim(const HelperRequest& request, std::string_view token);

// Whether a request's header carries the run's token, or (its health check) a claim of it: the
// plug-in's, which the server serves before any other. A claim counts once: the plug-in makes a
// fresh nonce for every check, and a claim seen by a program that held the port while the helper
// was down, replayed now, is a stranger's request. Ask once a request.
std::function<bool(const HelperRequest&)> carriesHelperToken(helperAuth auth);

}  // namespace tamsel
