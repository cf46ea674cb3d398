/*
 * Keeps a small JSON cache of the account's display state. writeAccountDisplay builds a document,
 * marshals it, compares the bytes with what readAccountDisplayBytes returns and replaces the file
 * only when they differ. readAccountDisplay goes the other way and refuses a document of another
 * schema version, another service origin or an unlisted state. Both directions share one size
 * limit, so a document written here is not too large to read back.
 */
#include "cmd/tamsel/account/display_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tamsel/account/service_client.h"
#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/store/fs/durable.h"

namespace tamsel {

namespace {

constexpr size_t kDisplayLimit = 65536;

}  // namespace

template <class Fields>
void recordFields(Fields& f, accountDisplayProfile& v) {
  f.fieldIfSet("displayName", v.displayName)
      .fieldIfSet("username", v.username)
      .fieldIfSet("primaryEmail", v.primaryEmail)
      .fieldIfSet("avatarUrl", v.avatarUrl);
}

void writeJSON(base::json::Writer& w, const accountDisplayProfile& v) { base::json::writeRecord(w, v); }

// The keys go out in a fixed order, so equal documents give equal bytes; writeAccountDisplay
// relies on that to spot an unchanged file. Without an account the key is left out, not written as
// null.
void writeJSON(base::json::Writer& w, const accountDisplayDocument& v) {
  w.beginObject();
  base::json::field(w, "schemaVersion", v.schemaVersion);
  base::json::field(w, "appUrl", v.appUrl);
  base::json::field(w, "state", v.state);
  if (v.account) base::json::field(w, "account", *v.account);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, accountDisplayProfile& out) {
  return base::json::readRecord(v, "accountDisplayProfile", out);
}

base::Error readJSON(const base::json::Value& v, accountDisplayDocument& out) {
  base::json::ObjectReader r(v, "accountDisplayDocument");
  r.field("schemaVersion", out.schemaVersion).field("appUrl", out.appUrl).field("state", out.state);
  r.field("account", out.account);
  return r.error();
}

namespace {

bool readableState(const std::string& state) {
  for (const char* s : {"error", "revoked", "local_only", "remembered", "signed_out", "auth_expired"}) {
    if (state == s) return true;
  }
  return false;
}

}  // namespace

std::string accountDisplayPath() { return base::pelmoSupportFilePath("account-display.json"); }

base::Result<std::string> readAccountDisplayBytes() {
  std::string path = accountDisplayPath();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  std::string bytes;
  char buffer[16384];
  // Reads until the end of the file or until the limit is passed. A file of exactly 65536 bytes
  // needs one more read to show that it ends there, hence <=; with reads of 16384 bytes the text
  // stays at or below 81920 bytes however large the file is.
  while (bytes.size() <= kDisplayLimit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is made before close, which may change errno.
      base::Error err = base::Error::FromErrno(errno, "read", path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kDisplayLimit) return base::Error::New("account display cache too large");
  return bytes;
}

base::Result<accountDisplayDocument> readAccountDisplay() {
  auto bytes = readAccountDisplayBytes();
  if (!bytes.ok()) return bytes.error();
  auto doc = base::json::unmarshal<accountDisplayDocument>(*bytes);
  if (!doc.ok()) return doc.error();
  // A cache written for another origin, say before PELMO_APP_URL was changed, must not show that
  // account here.
  if (doc->schemaVersion != 1 || doc->appUrl != pelmoAppOrigin()) {
    return base::Error::New("account display cache scope mismatch");
  }
  if (!readableState(doc->state)) return base::Error::New("invalid account display cache state");
  return doc;
}

base::Error writeAccountDisplay(const std::string& state, const accountProfile& profile) {
  std::string path = accountDisplayPath();
  if (path.empty()) return base::Error::New(base::kNoSupportFolder);
  accountDisplayDocument doc{1, pelmoAppOrigin(), state, std::nullopt};
  if (state == "remembered") {
    doc.account = accountDisplayProfile{profile.displayName, profile.username, profile.primaryEmail, profile.avatarUrl};
  }
  auto bytes = base::json::marshal(doc);
  if (!bytes.ok()) return bytes.error();
  if (bytes->size() > kDisplayLimit) return base::Error::New("account display profile too large");
  // The same content is not rewritten: the plug-in watches the file's time.
  auto current = readAccountDisplayBytes();
  // A failed read, such as a missing file, just leads to a fresh write.
  if (current.ok() && *current == *bytes) {
    // Only the mode is set again; chmod leaves the modification time alone.
    if (::chmod(path.c_str(), 0600) != 0) return base::Error::FromErrno(errno, "chmod", path);
    return {};
  }
  if (std::string err = base::makePerUserFolder(base::dirName(path)); !err.empty()) return base::Error::New(err);
  return store::writeFileAtomically(path, *bytes, 0600);
}

}  // namespace tamsel
