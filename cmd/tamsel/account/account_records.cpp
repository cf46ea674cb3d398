#include "cmd/tamsel/account/account_records.h"

#include <chrono>

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

void writeJSON(base::json::Writer& w, const accountProfile& v) {
  w.beginObject();
  fieldIfSet(w, "clerkId", v.accountId);
  fieldIfSet(w, "username", v.username);
  fieldIfSet(w, "displayName", v.displayName);
  fieldIfSet(w, "primaryEmail", v.primaryEmail);
  fieldIfSet(w, "avatarUrl", v.avatarUrl);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const accountDevice& v) {
  w.beginObject();
  fieldIfSet(w, "id", v.id);
  fieldIfSet(w, "name", v.name);
  fieldIfSet(w, "platform", v.platform);
  fieldIfSet(w, "helperVersion", v.helperVersion);
  fieldIfSet(w, "status", v.status);
  fieldIfSet(w, "createdAt", v.createdAt);
  fieldIfSet(w, "authorizedAt", v.authorizedAt);
  fieldIfSet(w, "lastSeenAt", v.lastSeenAt);
  fieldIfSet(w, "revokedAt", v.revokedAt);
  fieldIfSet(w, "revokedReason", v.revokedReason);
  fieldIfSet(w, "accessTokenExpiresAt", v.accessTokenExpiresAt);
  fieldIfSet(w, "refreshTokenExpiresAt", v.refreshTokenExpiresAt);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const accountCredential& v) {
  w.beginObject();
  field(w, "accessToken", v.accessToken);
  field(w, "refreshToken", v.refreshToken);
  field(w, "accessTokenExpiresAt", v.accessTokenExpiresAt);
  field(w, "refreshTokenExpiresAt", v.refreshTokenExpiresAt);
  field(w, "account", v.account);
  field(w, "device", v.device);
  field(w, "updatedAt", v.updatedAt);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const accountStatusResponse& v) {
  w.beginObject();
  field(w, "ok", v.ok);
  field(w, "state", v.state);
  fieldIfSet(w, "message", v.message);
  fieldIfSet(w, "errorCode", v.errorCode);
  fieldIfSet(w, "loginId", v.loginId);
  fieldIfSet(w, "browserUrl", v.browserUrl);
  field(w, "account", v.account);
  field(w, "device", v.device);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, accountProfile& out) {
  base::json::ObjectReader r(v, "accountProfile");
  r.field("clerkId", out.accountId).field("username", out.username).field("displayName", out.displayName);
  r.field("primaryEmail", out.primaryEmail).field("avatarUrl", out.avatarUrl);
  return r.error();
}

base::Error readJSON(const base::json::Value& v, accountDevice& out) {
  base::json::ObjectReader r(v, "accountDevice");
  r.field("id", out.id).field("name", out.name).field("platform", out.platform);
  r.field("helperVersion", out.helperVersion).field("status", out.status).field("createdAt", out.createdAt);
  r.field("authorizedAt", out.authorizedAt).field("lastSeenAt", out.lastSeenAt).field("revokedAt", out.revokedAt);
  r.field("revokedReason", out.revokedReason).field("accessTokenExpiresAt", out.accessTokenExpiresAt);
  r.field("refreshTokenExpiresAt", out.refreshTokenExpiresAt);
  return r.error();
}

base::Error readJSON(const base::json::Value& v, accountCredential& out) {
  base::json::ObjectReader r(v, "accountCredential");
  r.field("accessToken", out.accessToken).field("refreshToken", out.refreshToken);
  r.field("accessTokenExpiresAt", out.accessTokenExpiresAt).field("refreshTokenExpiresAt", out.refreshTokenExpiresAt);
  r.field("account", out.account).field("device", out.device).field("updatedAt", out.updatedAt);
  return r.error();
}

base::Error readJSON(const base::json::Value& v, accountStatusResponse& out) {
  base::json::ObjectReader r(v, "accountStatusResponse");
  r.field("ok", out.ok).field("state", out.state).field("message", out.message).field("errorCode", out.errorCode);
  r.field("loginId", out.loginId).field("browserUrl", out.browserUrl).field("account", out.account);
  r.field("device", out.device);
  return r.error();
}

int64_t unixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace tamsel
