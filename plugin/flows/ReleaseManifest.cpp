/*
 * Decides whether a newer release exists by fetching a JSON manifest over https with libcurl and
 * comparing its version with the installed one. corvalenCheckForUpdate picks the address, blocks
 * on the GET, and then either builds the result itself or returns the helper's answer. Two
 * callbacks bound the transfer: one caps the body, the other stops it when the current job should
 * exit. The loopback CA path may be set from another thread, so it is read and written under its
 * mutex.
 */
#include "plugin/flows/ReleaseManifest.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "plugin/flows/EditorPollRequests.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/ReleaseVersion.h"

namespace {

constexpr const char* builtInManifestURL = "https://pelmo.app/releases/latest-macos-arm64.json";
constexpr const char* builtInOrigin = "https://pelmo.app";
constexpr size_t manifestByteCap = 1 << 20;

std::mutex caMutex;
std::string loopbackCAFile;

juce::String environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? juce::String::fromUTF8(value).trim() : juce::String();
}

struct Transfer {
  std::string body;
  bool overCap = false;
};

// Returning fewer bytes than were delivered makes libcurl fail the transfer. A chunk that would
// take the body past 1 << 20 = 1048576 bytes is dropped whole, while a body of exactly that size
// passes.
size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  if (transfer.body.size() + bytes > manifestByteCap) {
    transfer.overCap = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// A nonzero return makes curl_easy_perform give up with an error, so a job told to exit need not
// wait out the timeout.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return corvalenCurrentJobShouldExit() ? 1 : 0; }

// GET of the manifest: the parsed body (void when none) and the HTTP status (0 when none).
juce::var fetchManifest(const juce::String& url, int& httpStatus) {
  httpStatus = 0;
  static std::once_flag once;
  // Concurrent first checks wait here until one of them has finished the process-wide setup.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};
  Transfer transfer;
  const std::string address = url.toStdString();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Keeps libcurl from using signals for its timeouts, since signals would affect the whole host
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // The manifest and every redirect must be https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only while NOPROGRESS is 0; without this line the job
  // could not stop a transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  std::string caFile;
  {
    // Copies the path so that the lock is not held during the transfer.
    std::lock_guard<std::mutex> lock(caMutex);
    caFile = loopbackCAFile;
  }
  const juce::URL parsed(url);
  const auto host = parsed.getDomain();
  if (!caFile.empty() && (host == "127.0.0.1" || host == "localhost")) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Returns before the status is stored, so a failed or oversized transfer leaves httpStatus at 0.
  if (code != CURLE_OK || transfer.overCap) return {};
  httpStatus = static_cast<int>(status);
  return juce::JSON::parse(juce::String::fromUTF8(transfer.body.data(), static_cast<int>(transfer.body.size())));
}

}  // namespace

juce::String corvalenReleaseManifestURL() {
  for (const char* name : {"PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "NEXT_PUBLIC_PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) {
    if (auto value = environmentValue(name); value.isNotEmpty()) return value;
  }
  return builtInManifestURL;
}

juce::String corvalenReleaseDownloadPage() { return juce::String(builtInOrigin) + "/download"; }

bool corvalenReleaseIsNewer(const juce::String& latest, const juce::String& installed) {
  ParsedReleaseVersion latestVersion, installedVersion;
  if (!parseReleaseVersion(latest, latestVersion) || !parseReleaseVersion(installed, installedVersion)) return false;
  return compareReleaseVersions(latestVersion, installedVersion) > 0;
}

CorvalenHelperResult corvalenCheckForUpdate(const juce::String& installedVersion) {
  int httpStatus = 0;
  const auto manifest = fetchManifest(corvalenReleaseManifestURL(), httpStatus);
  const auto* object = manifest.getDynamicObject();
  const auto latest = object != nullptr ? object->getProperty("version").toString().trim() : juce::String();
  // Checking isString matters because toString also turns a number into text: a manifest with
  // "version": 2 would give "2" and pass the empty check. A JSON body sent with a 404 goes to the
  // helper as well.
  if (object == nullptr || httpStatus < 200 || httpStatus > 299 || latest.isEmpty() ||
      !object->getProperty("version").isString()) {
    return corvalenRequestUpdateStatus(installedVersion);
  }
  CorvalenHelperResult result;
  result.ok = true;
  result.httpStatus = httpStatus;
  result.installedVersion = installedVersion;
  result.latestVersion = latest;
  result.updateAvailable = corvalenReleaseIsNewer(latest, installedVersion);
  result.updateState = result.updateAvailable ? "update_available" : "up_to_date";
  result.downloadUrl = corvalenReleaseDownloadPage();
  result.message = result.updateAvailable ? "A Pelmo update is available." : "Pelmo is up to date.";
  return result;
}

namespace corvalenTesting {
void setLoopbackCAFile(const juce::String& caFile) {
  std::lock_guard<std::mutex> lock(caMutex);
  loopbackCAFile = caFile.toStdString();
}
}  // namespace corvalenTesting
