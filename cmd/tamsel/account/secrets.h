// Random secrets of the sign-in (state, PKCE verifier, device identity) and the PKCE challenge.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tamsel {

// Base64url without padding (RFC 4648 section 5).
std::string base64URLEncode(std::string_view bytes);

// prefix + "_" + 32 secure random bytes in base64url (43 characters).
base::Result<std::string> randomSecret(std::string_view prefix);

// The S256 challenge of RFC 7636: base64url of the verifier's SHA-256.
std::string pkceChallenge(std::string_view verifier);

}  // namespace tamsel
