/*
 * Maps the account records to and from JSON. Each record has one recordFields list that names its
 * keys, and the writeJSON and readJSON overloads hand the record to the shared writeRecord and
 * readRecord helpers. The order of a list is the order of the keys in the output, and a key
 * renamed here no longer matches credentials already stored.
 */
#include "cmd/tamsel/account/account_records.h"

#include <chrono>

#include "internal/base/json_record.h"

namespace tamsel {

template <class Fields>
void recordFields(Fields& f, accountProfile& v) {
  // The key for accountId is "clerkId", unlike the member's name; the other keys match their
  // members.
  f.fieldIfSet("clerkId", v.accountId)
      .fieldIfSet("username", v.username)
      .fieldIfSet("displayName", v.displayName)
      .fieldIfSet("primaryEmail", v.primaryEmail)
      .fieldIfSet("avatarUrl", v.avatarUrl);
}

void writeJSON(base::json::Writer& w, const accountProfile& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, accountDevice& v) {
  // A time of 0 counts as unset, so a device with revokedAt at 0 is written without that key.
  f.fieldIfSet("id", v.id)
      .fieldIfSet("name", v.name)
      .fieldIfSet("platform", v.platform)
      .fieldIfSet("helperVersion", v.helperVersion)
      .fieldIfSet("status", v.status)
      .fieldIfSet("createdAt", v.createdAt)
      .fieldIfSet("authorizedAt", v.authorizedAt)
      .fieldIfSet("lastSeenAt", v.lastSeenAt)
      .fieldIfSet("revokedAt", v.revokedAt)
      .fieldIfSet("revokedReason", v.revokedReason)
      .fieldIfSet("accessTokenExpiresAt", v.accessTokenExpiresAt)
      .fieldIfSet("refreshTokenExpiresAt", v.refreshTokenExpiresAt);
}

void writeJSON(base::json::Writer& w, const accountDevice& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, accountCredential& v) {
  // Uses field throughout, so empty tokens and zero times are still written. The nested account
  // and device follow their own lists, which leave out empty values.
  f.field("accessToken", v.accessToken)
      .field("refreshToken", v.refreshToken)
      .field("accessTokenExpiresAt", v.accessTokenExpiresAt)
      .field("refreshTokenExpiresAt", v.refreshTokenExpiresAt)
      .field("account", v.account)
      .field("device", v.device)
      .field("updatedAt", v.updatedAt);
}

void writeJSON(base::json::Writer& w, const accountCredential& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, accountStatusResponse& v) {
  // ok and state are written even when false or empty, so a reader of a failed status still finds
  // both.
  f.field("ok", v.ok)
      .field("state", v.state)
      .fieldIfSet("message", v.message)
      .fieldIfSet("errorCode", v.errorCode)
      .fieldIfSet("loginId", v.loginId)
      .fieldIfSet("browserUrl", v.browserUrl)
      .field("account", v.account)
      .field("device", v.device);
}

void writeJSON(base::json::Writer& w, const accountStatusResponse& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, accountProfile& out) {
  return base::json::readRecord(v, "accountProfile", out);
}

base::Error readJSON(const base::json::Value& v, accountDevice& out) {
  return base::json::readRecord(v, "accountDevice", out);
}

base::Error readJSON(const base::json::Value& v, accountCredential& out) {
  return base::json::readRecord(v, "accountCredential", out);
}

base::Error readJSON(const base::json::Value& v, accountStatusResponse& out) {
  return base::json::readRecord(v, "accountStatusResponse", out);
}

int64_t unixMillis(std::chrono::system_clock::time_point t) {
  // The cast drops the part below a millisecond: 1,500,999 microseconds after the epoch gives
  // 1500.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tamsel
