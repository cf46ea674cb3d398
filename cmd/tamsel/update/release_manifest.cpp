/*
 * Finds and fetches the release manifest, and builds the replies of the update routes. An address
 * from the environment or the built-in one goes through a shared https client, and the body is
 * parsed into a releaseManifest whose contents the callers still have to check. The canned replies
 * set only the outcome and its message; callers add versions, notes and the download page before
 * the reply is written as JSON.
 */
#include "cmd/tamsel/update/release_manifest.h"

#include <cstdlib>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

using base::json::field;
using base::json::fieldIfSet;

constexpr size_t kManifestLimit = 1048576;

#if defined(__APPLE__)
// Tested before the processor: an ARM Mac defines __aarch64__ too and would otherwise get the
// Linux manifest.
constexpr const char* kBuiltInManifestURL = "https://pelmo.app/releases/latest-macos-arm64.json";
#elif defined(__aarch64__)
// Linux releases are VST3 bundle archives, published beside the macOS packages.
constexpr const char* kBuiltInManifestURL = "https://pelmo.app/releases/latest-linux-arm64.json";
#else
constexpr const char* kBuiltInManifestURL = "https://pelmo.app/releases/latest-linux-x86_64.json";
#endif

// An unset variable and a blank one both come back empty, so callers need a single test. The null
// check comes first because text cannot be made from a null pointer.
std::string trimmedEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(base::trimSpace(value)) : std::string();
}

// updateAvailable stays false and the version fields stay empty, also in the replies that report
// success.
updateStatusResponse canned(bool ok, std::string_view state, std::string message) {
  updateStatusResponse r;
  r.ok = ok;
  r.state = std::string(state);
  r.message = std::move(message);
  return r;
}

}  // namespace

// No field is checked on its own; the reader is asked for its error once, after the last one.
base::Error readJSON(const base::json::Value& v, releaseManifest& out) {
  base::json::ObjectReader r(v, "releaseManifest");
  r.field("product", out.product).field("version", out.version).field("artifactUrl", out.artifactUrl);
  r.field("sha256", out.sha256).field("releaseNotes", out.releaseNotes).field("minimumMacos", out.minimumMacos);
  r.field("createdAt", out.createdAt).field("artifactName", out.artifactName);
  r.field("architecture", out.architecture).field("platform", out.platform).field("format", out.format);
  r.field("fileSizeBytes", out.fileSizeBytes).field("signature", out.signature);
  return r.error();
}

void writeJSON(base::json::Writer& w, const updateStatusResponse& v) {
  w.beginObject();
  field(w, "ok", v.ok);
  field(w, "state", v.state);
  field(w, "updateAvailable", v.updateAvailable);
  fieldIfSet(w, "installedVersion", v.installedVersion);
  fieldIfSet(w, "latestVersion", v.latestVersion);
  fieldIfSet(w, "downloadUrl", v.downloadUrl);
  fieldIfSet(w, "releaseNotes", v.releaseNotes);
  fieldIfSet(w, "message", v.message);
  w.endObject();
}

updateStatusResponse updateCheckFailedReply() {
  return canned(false, kUpdateUnavailable, "Could not check for Pelmo updates.");
}
updateStatusResponse updateInstallNotAuthorisedReply() {
  return canned(false, kInstallFailed, "Pelmo update install request was not authorized.");
}
updateStatusResponse updateInstallCouldNotStartReply() {
  return canned(false, kInstallFailed, "Could not start the Pelmo update.");
}
updateStatusResponse updateInstallFailedReply(std::string message) {
  return canned(false, kInstallFailed, std::move(message));
}
updateStatusResponse upToDateReply() { return canned(true, kUpToDate, "Pelmo is up to date."); }
// Serves two cases: an install that has just finished, and a check that finds a newer release
// already in place.
updateStatusResponse updateInstalledReply() {
  return canned(true, kRestartRequired, "Restart your DAW for the updated version.");
}

std::string releaseManifestURL() {
  // The order is the precedence, and a blank value falls through: with the first set to spaces and
  // the second to an address, the second wins. Both names are read on Linux builds as well.
  for (const char* name :
       {"PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) {
    std::string value = trimmedEnv(name);
    if (!value.empty()) return value;
  }
  return kBuiltInManifestURL;
}

std::string releaseDownloadURL() { return pelmoAppOrigin() + "/download"; }

const HttpClient& releaseManifestClient() {
  // Built on the first call and shared from then on; C++ makes that initialisation safe across
  // threads.
  static const HttpClient client({.timeout = std::chrono::seconds(5), .maxRedirects = 10, .httpsOnly = true});
  return client;
}

// Fails on a transport error, on a status outside 200 to 299 and on a body that does not parse. An
// empty version is no error here; both update operations test for it themselves.
base::Result<releaseManifest> fetchReleaseManifest(const store::Context& context, const std::string& url) {
  HttpRequestSpec request{"GET", url, {{"User-Agent", helperUserAgent()}}};
  auto response = releaseManifestClient().send(context, request, kManifestLimit);
  if (!response.ok()) return response.error();
  if (response->status < 200 || response->status > 299) {
    return base::Error::New("release manifest: " + response->statusText);
  }
  // A document cut off at the limit fails to parse.
  if (response->body.size() > kManifestLimit) response->body.resize(kManifestLimit);
  return base::json::unmarshal<releaseManifest>(response->body);
}

}  // namespace tamsel
