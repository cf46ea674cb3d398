// The per-user file "account-display.json": the last known display state of the account, which
// the plug-in reads directly for its first impression before the helper has answered. Written
// atomically (temporary file and rename), mode 0600, at most 64 KiB, scoped by the service origin.
#pragma once

#include <optional>
#include <string>

#include "cmd/tamsel/account/account_records.h"
#include "internal/base/error.h"

namespace tamsel {

struct accountDisplayProfile {
  std::string displayName;
  std::string username;
  std::string primaryEmail;
  std::string avatarUrl;
};

struct accountDisplayDocument {
  int64_t schemaVersion = 0;
  std::string appUrl;
  std::string state;
  std::optional<accountDisplayProfile> account;  // only with "remembered"
};

void writeJSON(base::json::Writer& w, const accountDisplayProfile& v);
void writeJSON(base::json::Writer& w, const accountDisplayDocument& v);
base::Error readJSON(const base::json::Value& v, accountDisplayProfile& out);
base::Error readJSON(const base::json::Value& v, accountDisplayDocument& out);

// The file's path in the per-user support folder.
std::string accountDisplayPath();

base::Result<std::string> readAccountDisplayBytes();
base::Result<accountDisplayDocument> readAccountDisplay();
// The profile is used only for "remembered".
base::Error writeAccountDisplay(const std::string& state, const accountProfile& profile = {});

}  // namespace tamsel
