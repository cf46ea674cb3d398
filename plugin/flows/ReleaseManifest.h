// The plug-in's own update check: the release manifest's "version" read over https and compared
// with this plug-in's version. Only when the manifest cannot be read does the check ask the
// helper (GET /updates/status). The helper, not the plug-in, downloads and verifies packages.
#pragma once

#include "plugin/helper/HelperResult.h"

// PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL, else NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL
// (each trimmed; blank counts as unset), else the product's published manifest.
juce::String corvalenReleaseManifestURL();

// The web service's download page (the built-in origin; PELMO_APP_URL does not apply).
juce::String corvalenReleaseDownloadPage();

// Whether `latest` is a newer release than `installed`; false when either does not parse.
bool corvalenReleaseIsNewer(const juce::String& latest, const juce::String& installed);

// The check's work (a worker thread): the manifest (GET, 5000 ms, https only, at most 1 MiB),
// else the helper's answer.
CorvalenHelperResult corvalenCheckForUpdate(const juce::String& installedVersion);

namespace corvalenTesting {
// Trusts this CA file for https on loopback hosts (a test's own certificate authority); empty
// restores the system's trust.
void setLoopbackCAFile(const juce::String& caFile);
}  // namespace corvalenTesting
