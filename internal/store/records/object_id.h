// Object identifiers: "sha256:" followed by 64 lower-case hexadecimal digits. Paths in the store
// are only ever built from identifiers that passed validObjectID, so a reference coming from a
// request or a damaged record can never name a file outside the store.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/base/sha256.h"

namespace store {

inline constexpr std::string_view kObjectIDPrefix = "sha256:";

// True for digits 0-9 and a-f only (upper case is not a digest letter here).
bool isLowerHex(std::string_view text);
// True exactly for "sha256:" and 64 lower-case hexadecimal digits.
bool validObjectID(std::string_view id);
// True for 64 lower-case hexadecimal digits.
bool validDigest(std::string_view digest);
// The identifier without a leading "sha256:".
std::string_view objectDigest(std::string_view id);

// The SHA-256 of the value's compact JSON in lower-case hexadecimal, without "sha256:". A value
// that cannot be serialised (NaN, infinity) is an error.
template <class T>
base::Result<std::string> hashJSON(const T& value) {
  auto text = base::json::marshal(value, base::json::Style::Compact);
  if (!text.ok()) return text.error();
  return base::sha256Hex(*text);
}

}  // namespace store
