/*
 * Makes the sign-in's secrets: randomSecret draws random bytes and pkceChallenge hashes a
 * verifier, and both turn the raw bytes into text fit for a URL through base64URLEncode.
 */
#include "cmd/tamsel/account/secrets.h"

#include "internal/base/random.h"
#include "internal/base/sha256.h"

namespace tamsel {

std::string base64URLEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // uint8_t keeps a byte of 0x80 or more from being sign-extended over its neighbours.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and two bytes give three: "M" (0x4D) becomes "TQ", the
    // missing bits taken as zero.
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

base::Result<std::string> randomSecret(std::string_view prefix) {
  auto bytes = base::secureRandomBytes(32);
  if (!bytes.ok()) return bytes.error();
  return std::string(prefix) + "_" + base64URLEncode(*bytes);
}

std::string pkceChallenge(std::string_view verifier) {
  base::Sha256 digest;
  digest.update(verifier);
  // The raw 32-byte digest is encoded, not its hex form, which gives 43 characters.
  auto sum = digest.finish();
  return base64URLEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

}  // namespace tamsel
