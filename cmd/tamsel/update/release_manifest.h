// The release manifest the web service publishes for the plug-in, the reply of the update routes
// with its canned forms, and the fetch of the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/tamsel/web/http_client.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// Unknown keys are ignored; missing keys read as empty or 0.
struct releaseManifest {
  std::string product;
  std::string version;
  std::string artifactUrl;
  std::string sha256;
  std::string releaseNotes;
  std::string minimumMacos;
  std::string createdAt;
  std::string artifactName;
  std::string architecture;
  std::string platform;
  std::string format;
  int64_t fileSizeBytes = 0;  // 0: unknown
  // Base64 of the detached Ed25519 signature over the package bytes (archives for Linux).
  std::string signature;
};
base::Error readJSON(const base::json::Value& v, releaseManifest& out);

// The body of GET /updates/status and POST /updates/install.
struct updateStatusResponse {
  bool ok = false;
  std::string state;
  bool updateAvailable = false;
  std::string installedVersion;
  std::string latestVersion;
  std::string downloadUrl;
  std::string releaseNotes;
  std::string message;
};
void writeJSON(base::json::Writer& w, const updateStatusResponse& v);

// The update states.
inline constexpr std::string_view kUpdateUnavailable = "unavailable";
inline constexpr std::string_view kUpToDate = "up_to_date";
inline constexpr std::string_view kUpdateAvailable = "update_available";
inline constexpr std::string_view kRestartRequired = "restart_required";
inline constexpr std::string_view kInstallFailed = "install_failed";

// The canned replies the routes copy and complete.
updateStatusResponse updateCheckFailedReply();
updateStatusResponse updateInstallNotAuthorisedReply();
updateStatusResponse updateInstallCouldNotStartReply();
updateStatusResponse updateInstallFailedReply(std::string message);
updateStatusResponse upToDateReply();
updateStatusResponse updateInstalledReply();

// PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL, else NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL
// (both trimmed), else the built-in manifest of this platform's releases.
std::string releaseManifestURL();
// The web service's download page: the service origin + "/download".
std::string releaseDownloadURL();

// The release manifest and the package come from the internet: https only, also on redirects.
// The manifest exchange is bounded by 5 s and 1 MiB.
const HttpClient& releaseManifestClient();
base::Result<releaseManifest> fetchReleaseManifest(const store::Context& context, const std::string& url);

}  // namespace tamsel
