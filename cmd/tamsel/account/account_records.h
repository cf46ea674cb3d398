// The account records the helper exchanges with the web service and keeps in the keychain.
// Keys are written in the order below; "omitted when empty" fields use fieldIfSet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

struct accountProfile {
  std::string accountId;
  std::string username;
  std::string displayName;
  std::string primaryEmail;
  std::string avatarUrl;

  bool operator==(const accountProfile&) const = default;
};

// This installation as the service knows it; passed through except for the two expiry times.
struct accountDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::string helperVersion;
  std::string status;
  int64_t createdAt = 0;
  int64_t authorizedAt = 0;
  int64_t lastSeenAt = 0;
  int64_t revokedAt = 0;
  std::string revokedReason;
  int64_t accessTokenExpiresAt = 0;   // Unix milliseconds
  int64_t refreshTokenExpiresAt = 0;  // Unix milliseconds

  bool operator==(const accountDevice&) const = default;
};

// The stored credential (compact JSON in the keychain, every key always written).
struct accountCredential {
  std::string accessToken;
  std::string refreshToken;
  int64_t accessTokenExpiresAt = 0;
  int64_t refreshTokenExpiresAt = 0;
  accountProfile account;
  accountDevice device;
  int64_t updatedAt = 0;  // Unix milliseconds of the last change

  bool operator==(const accountCredential&) const = default;
};

// The account status: the service's status reply and the body of every /account route.
struct accountStatusResponse {
  bool ok = false;
  std::string state;
  std::string message;
  std::string errorCode;
  std::string loginId;
  std::string browserUrl;
  accountProfile account;
  accountDevice device;
};

void writeJSON(base::json::Writer& w, const accountProfile& v);
void writeJSON(base::json::Writer& w, const accountDevice& v);
void writeJSON(base::json::Writer& w, const accountCredential& v);
void writeJSON(base::json::Writer& w, const accountStatusResponse& v);
base::Error readJSON(const base::json::Value& v, accountProfile& out);
base::Error readJSON(const base::json::Value& v, accountDevice& out);
base::Error readJSON(const base::json::Value& v, accountCredential& out);
base::Error readJSON(const base::json::Value& v, accountStatusResponse& out);

// Unix time in milliseconds.
int64_t unixMillis(std::chrono::system_clock::time_point t);

}  // namespace tamsel
