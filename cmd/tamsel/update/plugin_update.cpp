#include "cmd/tamsel/update/plugin_update.h"

#include "cmd/tamsel/update/release_package.h"
#include "cmd/tamsel/update/release_version.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// Completes a reply with the versions, the download page and the release notes.
updateStatusResponse completed(updateStatusResponse reply, const std::string& installed, const releaseManifest& manifest) {
  reply.installedVersion = installed;
  reply.latestVersion = std::string(base::trimSpace(manifest.version));
  reply.downloadUrl = releaseDownloadURL();
  reply.releaseNotes = std::string(base::trimSpace(manifest.releaseNotes));
  return reply;
}

}  // namespace

std::string installedVersionOrHelper(std::string_view installed) {
  std::string_view trimmed = base::trimSpace(installed);
  return std::string(trimmed.empty() ? kHelperVersion : trimmed);
}

base::Result<updateStatusResponse> pluginUpdateStatus(const store::Context& context, std::string_view installedText,
                                                      UpdateInstaller& installer) {
  std::string installed = installedVersionOrHelper(installedText);
  // A newer release already in the plug-in folder (an install whose answer never reached the
  // window: its helper was killed right after the swap) needs only a DAW restart. What a killed
  // install left is put right first, so the answer is about the bundle a host would load.
  installer.removeInterruptedInstalls();
  if (std::string placed = installer.installedVersion(); releaseVersionIsNewer(placed, installed)) {
    updateStatusResponse reply = updateInstalledReply();
    reply.installedVersion = installed;
    reply.latestVersion = placed;
    reply.downloadUrl = releaseDownloadURL();
    return reply;
  }
  auto manifest = fetchReleaseManifest(context, releaseManifestURL());
  if (!manifest.ok()) return manifest.error();
  std::string latest(base::trimSpace(manifest->version));
  if (latest.empty()) return base::Error::New("Release manifest is missing a version.");
  bool newer = releaseVersionIsNewer(latest, installed);
  updateStatusResponse reply;
  reply.ok = true;
  reply.state = std::string(newer ? kUpdateAvailable : kUpToDate);
  reply.updateAvailable = newer;
  reply.message = newer ? "A Pelmo update is available." : "Pelmo is up to date.";
  return completed(std::move(reply), installed, *manifest);
}

base::Result<updateStatusResponse> pluginInstallUpdate(const store::Context& context, std::string_view installedText,
                                                       UpdateInstaller& installer) {
  std::string installed = installedVersionOrHelper(installedText);
  auto manifest = fetchReleaseManifest(context, releaseManifestURL());
  if (!manifest.ok()) return base::Error::Wrap("Could not check for Pelmo updates.", manifest.error());
  std::string latest(base::trimSpace(manifest->version));
  if (latest.empty()) return base::Error::New("Release manifest is missing a version.");
  // The helper ships inside the installed plug-in: whatever the request says is installed, a
  // release older than the helper's own version would be a downgrade.
  if (!releaseVersionIsNewer(latest, installed) || releaseVersionIsNewer(kHelperVersion, latest)) {
    return completed(upToDateReply(), installed, *manifest);
  }
  if (base::trimSpace(manifest->artifactUrl).empty()) {
    return base::Error::New("The latest Pelmo release is missing an installer.");
  }
  if (base::Error err = installer.checkDestination()) return err;
  auto download = downloadReleasePackage(context, *manifest, installer);
  if (!download.ok()) return download.error();
  if (base::Error err = installer.installPackage(context, download->packagePath(), latest)) return err;
  return completed(updateInstalledReply(), installed, *manifest);
}

}  // namespace tamsel
