/*
 * Pure text checks on identifiers: the full check is the prefix plus the digest check, while
 * stripping the prefix validates nothing.
 */
#include "internal/store/records/object_id.h"

namespace store {

// Empty text passes, so callers must test the length themselves.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool validDigest(std::string_view digest) { return digest.size() == 64 && isLowerHex(digest); }

bool validObjectID(std::string_view id) {
  return id.size() == kObjectIDPrefix.size() + 64 && id.starts_with(kObjectIDPrefix) &&
         validDigest(id.substr(kObjectIDPrefix.size()));
}

std::string_view objectDigest(std::string_view id) {
  if (id.starts_with(kObjectIDPrefix)) id.remove_prefix(kObjectIDPrefix.size());
  return id;
}

}  // namespace store
