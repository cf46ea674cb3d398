// HMAC-SHA256 (RFC 2104) and a comparison whose time does not depend on where two texts differ.
// The helper proves with it that it holds the run's token without sending the token: the
// plug-in sends a fresh nonce and checks the keyed digest of it. Needs only OpenSSL's libcrypto,
// so the plug-in compiles this file too.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The 64 lower-case hex digits of HMAC-SHA256 of `message` under `key`.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// True when both texts are equal; for texts of equal length the time taken does not depend on
// their content.
bool equalConstantTime(std::string_view first, std::string_view second);

}  // namespace base
