// The update routes against the real helper, with the release manifest and the package served
// by the loopback fake web service and the package installed into the test's own HOME.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/tamsel/testing/fake_web_service.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/update/release_package.h"
#include "cmd/tamsel/update/release_signature.h"
#include "cmd/tamsel/update/system_installer.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/json_reader.h"
#include "internal/base/sha256.h"
#include "internal/testing/release_package.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TarEntry;

// The count of requests for kPackagePath is how the tests tell a refusal made before the download
// from one made after it.
constexpr const char* kManifestPath = "/releases/latest.json";
constexpr const char* kPackagePath = "/files/Pelmo-0.22.0.tar.gz";

// In the tar format type '5' is a directory and '0' a regular file. Two calls have to give the
// same bytes: PackageIsDownloadedPrivatelyAndRemoved takes the manifest's hash from one archive
// and serves another. version.txt says 0.22.0, which tells this bundle from the fixture's 0.21.0.
std::string newBundle() {
  return testing_support::tarGzArchive({{"Pelmo.vst3/", '5'},
                                        {"Pelmo.vst3/Contents/x86_64-linux/Pelmo.so", '0', "new plug-in", 0755},
                                        {"Pelmo.vst3/Contents/Resources/version.txt", '0', "0.22.0"}});
}

// A test publishes a manifest and a package, asks the helper over HTTP, then checks the reply
// against the disk and the request counts. The helper runs in this process, so environment
// variables and the Scoped... overrides set here reach it.
class UpdateRoutesTest : public HelperFixture {
 protected:
  UpdateRoutesTest() {
    fs::create_directories(dir_ / "tmp");
    // Download folders are made under dir_, where leftovers() can list them without seeing those
    // of other programs.
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    setenv("PELMO_APP_URL", service_.origin().c_str(), 1);
    // The spaces around the URL are deliberate: the helper has to trim the setting before it can
    // fetch the manifest.
    setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", (" " + service_.url(kManifestPath) + " ").c_str(), 1);
    start();
    // The producer's current plug-in, which a failed update must leave as it is.
    testing_support::writeFile(bundle() / "Contents/Resources/version.txt", "0.21.0");
  }
  // The helper stops before the variables go, since reading the environment in one thread while
  // another changes it is a data race. CancelledInstallKeepsTheOldBundle has already called stop()
  // by then, so a second call has to be harmless.
  ~UpdateRoutesTest() override {
    stop();
    for (const char* name : {"TMPDIR", "PELMO_APP_URL", "PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL"}) unsetenv(name);
  }

  // On Linux, .vst3 in the home folder is the per-user VST3 folder.
  fs::path bundle() const { return dir_ / "HOME" / ".vst3" / "Pelmo.vst3"; }
  std::string installedBundleVersion() const {
    return testing_support::readFile(bundle() / "Contents/Resources/version.txt");
  }

  // A manifest for the package with its true size, hash and signature, then changed by edit.
  std::string manifestFor(const std::string& package, const std::function<void(base::json::Value&)>& edit = {}) {
    // The release notes carry outer white space on purpose; a reply has to show them as "Faster
    // saves.".
    base::json::Value m = {{"product", "Pelmo"},
                           {"version", "0.22.0"},
                           {"artifactUrl", service_.url(kPackagePath)},
                           {"sha256", base::sha256Hex(package)},
                           {"releaseNotes", "  Faster saves.\n"},
                           {"artifactName", "Pelmo-0.22.0.tar.gz"},
                           {"fileSizeBytes", package.size()},
                           {"signature", key_.signReleaseBase64("0.22.0", package)}};
    // The edit comes after the signing, so a changed version or sha256 no longer fits the
    // signature unless the edit signs again. The size can change freely, because the signature
    // does not cover it.
    if (edit) edit(m);
    return m.dump();
  }
  // Serves the very bytes the manifest describes, so that only edit makes the two disagree.
  void publish(const std::string& package, const std::function<void(base::json::Value&)>& edit = {}) {
    service_.reply(kManifestPath, 200, manifestFor(package, edit));
    service_.reply(kPackagePath, 200, package, "application/gzip");
  }
  // Sends the header handleUpdateInstall insists on. An empty body is accepted as well, and the
  // helper's own version then counts as the installed one.
  testing_support::HttpReply install(const std::string& body = R"({"installedVersion":"0.21.0"})") {
    return post("/updates/install", body, {{"X-Pelmo-Plugin", "rytysa-mqrfsbj"}});
  }
  // Download folders left in the temporary folder.
  std::vector<std::string> leftovers() const {
    // Looks beside the bundle too, where an install unpacks before it swaps. Both folders must
    // exist, because directory_iterator throws on a missing one.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) out.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(bundle().parent_path())) {
      if (e.path().filename() != "Pelmo.vst3") out.push_back(e.path().filename().string());
    }
    return out;
  }

  // These members are built before the constructor's body starts the helper and destroyed after
  // the destructor's body has stopped it, so the helper does not outlive the service or the key.
  FakeWebService service_;
  // Optional so that a test can end the allowance early with reset().
  std::optional<ScopedAllowLoopbackHttpForTests> loopbackHttp_{std::in_place};
  testing_support::Ed25519KeyPair key_;
  // Must stay below key_, whose public key its initialiser reads.
  ScopedReleasePublicKeyForTests releaseKey_{key_.publicKeyBase64()};
};

TEST_F(UpdateRoutesTest, StatusComparesTheManifestVersion) {
  struct Case {
    std::string manifest;
    std::string query;
    std::string state;
    std::string latest;
    std::string message;
  };
  // The helper's own version is 0.21.0-beta.1 and stands in when the query gives none, so the
  // second row compares equal versions. "banana" is not replaced by it: a version that cannot be
  // read yields no update, even against 0.22.0. Outer white space is dropped on both sides, but
  // the leading "v" stays in latestVersion.
  const Case cases[] = {
      {R"({"version":"  v0.22.0 ","releaseNotes":"Notes "})", "", "update_available", "v0.22.0",
       "A Pelmo update is available."},
      {R"({"version":"0.21.0-beta.1"})", "", "up_to_date", "0.21.0-beta.1", "Pelmo is up to date."},
      {R"({"version":"0.20.0"})", "?installedVersion=0.21.0", "up_to_date", "0.20.0", "Pelmo is up to date."},
      {R"({"version":"0.22.0"})", "?installedVersion=banana", "up_to_date", "0.22.0", "Pelmo is up to date."},
      {R"({"version":"0.22.0","releaseNotes":" \n "})", "?installedVersion=%200.21.0%20", "update_available",
       "0.22.0", "A Pelmo update is available."},
  };
  for (const Case& c : cases) {
    service_.reply(kManifestPath, 200, c.manifest);
    auto reply = get("/updates/status" + c.query);
    EXPECT_EQ(reply.status, 200);
    auto body = json(reply);
    EXPECT_EQ(body["ok"], true) << c.manifest;
    EXPECT_EQ(body["state"], c.state) << c.manifest;
    EXPECT_EQ(body["updateAvailable"], c.state == "update_available");
    EXPECT_EQ(body["latestVersion"], c.latest);
    EXPECT_EQ(body["message"], c.message);
    EXPECT_EQ(body["downloadUrl"], service_.origin() + "/download");
  }
  // The service still answers with the last row's manifest, whose notes are a blank, a line break
  // and a blank.
  auto last = json(get("/updates/status?installedVersion=0.21.0"));
  EXPECT_EQ(last["installedVersion"], "0.21.0");
  EXPECT_FALSE(last.contains("releaseNotes")) << "notes of only white space are left out";
  service_.reply(kManifestPath, 200, R"({"version":"v0.22.0","releaseNotes":" Notes "})");
  last = json(get("/updates/status"));
  EXPECT_EQ(last["installedVersion"], "0.21.0-beta.1");
  EXPECT_EQ(last["releaseNotes"], "Notes");
  // The agent names the helper's own version, also for the requests whose query claimed another
  // one.
  for (const auto& request : service_.requests()) EXPECT_EQ(request.header("User-Agent"), "PelmoHelper/0.21.0-beta.1");
}

TEST_F(UpdateRoutesTest, FailedChecksAnswerUnavailable) {
  struct Case {
    int status;
    std::string body;
  };
  // The first row's body is good, so only its status 500 can fail the check. The last row is
  // well-formed too: its notes alone take 1048576 bytes, and the text around them pushes it over
  // the limit.
  const Case cases[] = {
      {500, R"({"version":"0.22.0"})"},
      {200, R"({"version":"  "})"},
      {200, R"({"product":"Pelmo"})"},
      {200, R"({"version":"0.22.0")"},  // cut off
      {200, "<html>"},
      {200, R"({"version":"0.22.0","fileSizeBytes":"big"})"},
      {200, "{\"releaseNotes\":\"" + std::string(1048576, 'n') + "\",\"version\":\"0.22.0\"}"},  // past 1 MiB
  };
  for (const Case& c : cases) {
    service_.reply(kManifestPath, c.status, c.body);
    auto reply = get("/updates/status?installedVersion=0.21.0");
    EXPECT_EQ(reply.status, 200);
    auto body = json(reply);
    EXPECT_EQ(body["ok"], false);
    // Cut to 60 characters so that a failure in the last row does not print a megabyte.
    EXPECT_EQ(body["state"], "unavailable") << c.body.substr(0, 60);
    EXPECT_EQ(body["message"], "Could not check for Pelmo updates.");
    // handleUpdateStatus puts the asked version and the download address into the failure reply
    // itself; there is no latestVersion, as none was learned.
    EXPECT_EQ(body["installedVersion"], "0.21.0");
    EXPECT_EQ(body["downloadUrl"], service_.origin() + "/download");
    EXPECT_FALSE(body.contains("latestVersion"));
  }
  // The method is checked first, so a POST gets a plain 405 and no update status.
  EXPECT_EQ(post("/updates/status", "{}").status, 405);
}

TEST_F(UpdateRoutesTest, ManifestOverPlainHttpIsRefused) {
  FakeWebService plain(FakeWebService::Transport::kPlainHttp);
  // The manifest is a good one, so its content cannot be the reason for the refusal.
  plain.reply(kManifestPath, 200, R"({"version":"0.22.0"})");
  setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", plain.url(kManifestPath).c_str(), 1);
  loopbackHttp_.reset();  // the product's rule: https only
  auto body = json(get("/updates/status"));
  EXPECT_EQ(body["state"], "unavailable");
  // A count of 0 shows that the address was refused before a request went out, not that the reply
  // was rejected.
  EXPECT_EQ(plain.count(kManifestPath), 0);
}

TEST_F(UpdateRoutesTest, InstallsASignedBundleIntoTheUserVST3Folder) {
  std::string package = newBundle();
  publish(package);
  // The new archive has no such file, so finding it afterwards would mean the new files were
  // merged into the old bundle.
  testing_support::writeFile(bundle() / "Contents/old-only.txt", "old");
  auto reply = install();
  ASSERT_EQ(reply.status, 200);
  auto body = json(reply);
  EXPECT_EQ(body["ok"], true) << reply.body;
  EXPECT_EQ(body["state"], "restart_required");
  EXPECT_EQ(body["message"], "Restart your DAW for the updated version.");
  // Still the version the request named: the running plug-in stays the old one until the DAW
  // restarts.
  EXPECT_EQ(body["installedVersion"], "0.21.0");
  EXPECT_EQ(body["latestVersion"], "0.22.0");
  EXPECT_EQ(body["releaseNotes"], "Faster saves.");
  EXPECT_EQ(installedBundleVersion(), "0.22.0");
  EXPECT_EQ(testing_support::readFile(bundle() / "Contents/x86_64-linux/Pelmo.so"), "new plug-in");
  EXPECT_FALSE(fs::exists(bundle() / "Contents/old-only.txt")) << "the bundle is replaced whole";
  // leftovers().front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  // The last request is the package download, which has to carry the same agent as the manifest
  // check.
  EXPECT_EQ(service_.requests().back().header("User-Agent"), "PelmoHelper/0.21.0-beta.1");

  // Without a bundle yet, the update installs the first one.
  fs::remove_all(bundle().parent_path());
  // The whole .vst3 folder was removed, so the install has to create it along with the bundle.
  EXPECT_EQ(json(install())["state"], "restart_required");
  EXPECT_EQ(installedBundleVersion(), "0.22.0");
}

TEST_F(UpdateRoutesTest, RefusedPackagesLeaveThePlugInAsItWas) {
  // A valid key pair whose public half the helper was not given.
  testing_support::Ed25519KeyPair stranger;
  std::string good = newBundle();
  // A harmless entry comes before the refused one, so that the test can see whether files unpacked
  // before the refusal reach the bundle.
  auto hostile = [](TarEntry entry) { return testing_support::tarGzArchive({{"Pelmo.vst3/Contents/a", '0', "a"}, entry}); };
  struct Case {
    std::string what;
    std::string package;
    // An empty edit leaves the manifest matching and signed, so for the last three rows the
    // refusal can only come from the archive's entries.
    std::function<void(base::json::Value&)> edit;
    std::string message;
  };
  // Each message names the check that has to stop the row, so the order of the checks matters too.
  // signReleaseBase64 covers the version and the package, while signBase64 covers bare bytes,
  // which is why a signature of the package alone is refused.
  const std::vector<Case> cases = {
      {"larger than the manifest says", good, [&](auto& m) { m["fileSizeBytes"] = good.size() - 1; },
       "The Pelmo installer is larger than expected."},
      {"smaller than the manifest says", good, [&](auto& m) { m["fileSizeBytes"] = good.size() + 1; },
       "The Pelmo installer size did not match the release manifest."},
      // A manifest signed for other bytes than those served: the signature holds, the hash does not.
      {"wrong hash", good,
       [&](auto& m) {
         m["sha256"] = base::sha256Hex(good + "x");
         m["signature"] = key_.signReleaseBase64("0.22.0", good + "x");
       },
       "The Pelmo installer checksum did not match the release manifest."},
      {"hash not signed", good, [](auto& m) { m["sha256"] = std::string(64, 'a'); },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      {"no hash", good, [](auto& m) { m["sha256"] = " "; }, "The latest Pelmo release is missing a checksum."},
      {"short hash", good, [](auto& m) { m["sha256"] = "abc"; }, "The latest Pelmo release checksum is invalid."},
      {"macOS package", good, [](auto& m) { m["artifactName"] = "Pelmo.pkg"; },
       "The latest Pelmo release is not a Linux plug-in archive."},
      {"disk image by URL", good,
       [&](auto& m) {
         // Without an artifactName the kind of package is judged by the URL, here by its .dmg
         // ending.
         m["artifactName"] = "";
         m["artifactUrl"] = service_.url("/files/Pelmo.dmg");
       },
       "The latest Pelmo release is not a Linux plug-in archive."},
      {"plain http elsewhere", good, [](auto& m) { m["artifactUrl"] = "http://pelmo.invalid/Pelmo.tar.gz"; },
       "Could not download the Pelmo installer."},
      {"no installer", good, [](auto& m) { m["artifactUrl"] = " "; }, "The latest Pelmo release is missing an installer."},
      {"missing file", good, [&](auto& m) { m["artifactUrl"] = service_.url("/files/gone.tar.gz"); },
       "Pelmo installer download failed: 404 Not Found"},
      {"unsigned", good, [](auto& m) { m.erase("signature"); },
       "The latest Pelmo release is not signed. Nothing was installed."},
      {"signed by another key", good, [&](auto& m) { m["signature"] = stranger.signReleaseBase64("0.22.0", good); },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      {"signature of other bytes", good, [&](auto& m) { m["signature"] = key_.signReleaseBase64("0.22.0", good + "x"); },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      // An older signed release passed off as a newer version.
      {"signature of another version", good,
       [&](auto& m) {
         // 99.0.0 is newer than the installed 0.21.0, so the version comparison lets it pass; it
         // is refused because the version is part of what was signed.
         m["version"] = "99.0.0";
         m["signature"] = key_.signReleaseBase64("0.22.0", good);
       },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      {"signature of the bare package", good, [&](auto& m) { m["signature"] = key_.signBase64(good); },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      {"size past the cap", good, [](auto& m) { m["fileSizeBytes"] = kReleasePackageLimit + 1; },
       "The Pelmo installer is larger than expected."},
      {"signature not base64", good, [](auto& m) { m["signature"] = "!!!!"; },
       "The Pelmo update is not signed by Pelmo's release key. Nothing was installed."},
      {"dot-dot entry", hostile({"Pelmo.vst3/../../../escaped", '0', "x"}), {},
       "Could not install the Pelmo update: unsafe plug-in archive: path Pelmo.vst3/../../../escaped leaves the bundle"},
      {"absolute entry", hostile({"/tmp/escaped", '0', "x"}), {},
       "Could not install the Pelmo update: unsafe plug-in archive: absolute path /tmp/escaped"},
      {"link entry", hostile({"Pelmo.vst3/Contents/link", '2', "", 0777, "/etc"}), {},
       "Could not install the Pelmo update: unsafe plug-in archive: link Pelmo.vst3/Contents/link in the archive"},
  };
  // The rows share one fixture, and nothing restores the bundle between them: a row that changed
  // it would fail the rows after it as well.
  for (const Case& c : cases) {
    publish(c.package, c.edit);
    auto reply = install();
    EXPECT_EQ(reply.status, 200);
    auto body = json(reply);
    EXPECT_EQ(body["ok"], false) << c.what;
    EXPECT_EQ(body["state"], "install_failed") << c.what;
    EXPECT_EQ(body["message"], c.message) << c.what;
    EXPECT_EQ(body["installedVersion"], "0.21.0");
    EXPECT_EQ(body["downloadUrl"], service_.origin() + "/download");
    EXPECT_EQ(installedBundleVersion(), "0.21.0") << c.what;
    // This is the harmless entry that hostile() puts first.
    EXPECT_FALSE(fs::exists(bundle() / "Contents/a")) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>()) << c.what;
  }
  // Where the dot-dot entry would land depends on where it is unpacked. From .vst3 itself, three
  // steps up from Pelmo.vst3 give dir_/escaped; from a staging folder inside .vst3 they give
  // HOME/escaped. Both are checked.
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "HOME" / "escaped"));
}

TEST_F(UpdateRoutesTest, InstallRequestChecks) {
  publish(newBundle());
  // The header has to match whole and in case: upper case or only the first part of the value is
  // refused.
  for (const char* header : {"-", "RYTYSA-MQRFSBJ", "rytysa"}) {
    auto reply = post("/updates/install", "{}", {{"X-Pelmo-Plugin", header}});
    EXPECT_EQ(reply.status, 403) << header;
    EXPECT_EQ(reply.body,
              R"({"ok":false,"state":"install_failed","updateAvailable":false,"message":"Pelmo update install request was not authorized."})"
              "\n");
  }
  // The header is right here, so the body gets decoded. The decoder's own error reply is reset and
  // replaced by an update reply with status 200.
  auto bad = json(install("not json"));
  EXPECT_EQ(bad["state"], "install_failed");
  EXPECT_EQ(bad["message"], "Could not start the Pelmo update.");
  // Neither the refused headers nor the broken body led to a look at the manifest.
  EXPECT_EQ(service_.count(kManifestPath), 0);

  // The same version: nothing is downloaded or installed.
  service_.reply(kManifestPath, 200, manifestFor(newBundle(), [](auto& m) { m["version"] = "0.21.0-beta.1"; }));
  // The edit broke the signature, yet the answer is up_to_date: versions are compared before the
  // signature is checked. The empty body makes the helper's version the installed one.
  auto same = json(install(""));
  EXPECT_EQ(same["ok"], true);
  EXPECT_EQ(same["state"], "up_to_date");
  EXPECT_EQ(same["message"], "Pelmo is up to date.");
  EXPECT_EQ(same["installedVersion"], "0.21.0-beta.1");
  EXPECT_EQ(service_.count(kPackagePath), 0);
  EXPECT_EQ(installedBundleVersion(), "0.21.0");

  // A version older than the helper's own (which ships in the installed plug-in) is never
  // installed, whatever the request claims is installed.
  service_.reply(kManifestPath, 200, manifestFor(newBundle(), [&](auto& m) {
    m["version"] = "0.20.0";
    // Signed afresh for 0.20.0, so that the version rule alone holds this release back.
    m["signature"] = key_.signReleaseBase64("0.20.0", newBundle());
  }));
  // 0.20.0 is newer than the claimed 0.1.0 but older than the helper's 0.21.0-beta.1, and the
  // helper's version decides.
  auto older = json(install(R"({"installedVersion":"0.1.0"})"));
  EXPECT_EQ(older["state"], "up_to_date");
  EXPECT_EQ(service_.count(kPackagePath), 0);
  EXPECT_EQ(installedBundleVersion(), "0.21.0");

  // An install passes on the cause of the failure, so a manifest without a version has its own
  // message here, where the status route only says that the check failed.
  service_.reply(kManifestPath, 503, "{}");
  EXPECT_EQ(json(install())["message"], "Could not check for Pelmo updates.");
  service_.reply(kManifestPath, 200, R"({"version":""})");
  EXPECT_EQ(json(install())["message"], "Release manifest is missing a version.");
}

TEST_F(UpdateRoutesTest, CancelledInstallKeepsTheOldBundle) {
  std::string package = newBundle();
  publish(package);
  OneShot release;
  // The package is held back until the plug-in has gone away.
  service_.on(kPackagePath, [&](const HelperRequest&, HelperReply& r) {
    // The wait is bounded, so a test that returns early without firing release does not block the
    // service for good.
    release.waitFor(60s);
    r.write(package);
  });
  {
    // Leaving this block destroys the connection, which is the disconnect under test. The request
    // is written by hand so that nothing waits for its reply.
    testing_support::HttpConnection connection(address_);
    ASSERT_TRUE(connection.send(testing_support::httpRequestText(
        "POST", "/updates/install", headers({{"X-Pelmo-Plugin", "rytysa-mqrfsbj"}}, true), "{}")));
    // The disconnect must fall inside the download, so the block is not left before the package
    // has been asked for.
    ASSERT_TRUE(testing_support::waitUntil([&] { return service_.count(kPackagePath) > 0; }));
    ASSERT_EQ(service_.count(kPackagePath), 1);
  }
  // The helper notices the disconnect and stops the download, removing its folder.
  const bool cleaned = testing_support::waitUntil([&] { return fs::is_empty(dir_ / "tmp"); });
  // Fired only after the wait for the empty folder: otherwise the download could have ended by
  // itself, and the cleaning would prove nothing about the disconnect.
  release.fire();
  // With the helper stopped, no install can still be changing the bundle while it is checked.
  stop();
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(installedBundleVersion(), "0.21.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

// Records what the installer is handed, so the download's privacy shows.
class RecordingInstaller final : public UpdateInstaller {
 public:
  // The second string is the file name a download gets when the manifest offers none.
  releasePackageKind packageKind() const override { return {".tar.gz", "Pelmo-update.tar.gz", "wrong kind"}; }
  // An empty error means success. The checks pass here so that the helper goes on to the download
  // and to installPackage.
  base::Error verifyManifestSignature(const releaseManifest&) override { return {}; }
  base::Error checkDestination() override { return destinationFailure; }
  void removeInterruptedInstalls() override {}
  base::Error verifyPackageSignature(const store::Context&, const std::string&, const releaseManifest&) override {
    return {};
  }
  // The modes have to be read during this call, because the download folder is removed once it has
  // returned.
  base::Error installPackage(const store::Context&, const std::string& packagePath, std::string_view) override {
    // Zeroed first, so that a failed stat leaves mode 0 and fails the test's comparison. The word
    // struct is needed because stat is also the name of a function.
    struct stat file {}, folder {};
    ::stat(packagePath.c_str(), &file);
    ::stat(fs::path(packagePath).parent_path().c_str(), &folder);
    // Keeps the permission bits and drops the file type stored in the same number.
    fileMode = file.st_mode & 0777;
    folderMode = folder.st_mode & 0777;
    path = packagePath;
    return failure;
  }
  mode_t fileMode = 0;
  mode_t folderMode = 0;
  std::string path;
  // Left empty, this and destinationFailure let their steps succeed; a test fills one to make that
  // step fail.
  base::Error failure;
  base::Error destinationFailure;
};

TEST_F(UpdateRoutesTest, PackageIsDownloadedPrivatelyAndRemoved) {
  RecordingInstaller installer;
  ScopedUpdateInstaller scoped(installer);
  publish(newBundle(), [](auto& m) {
    m["artifactName"] = "";
    // With no name and a URL ending in "/", there is no file name to take from the manifest, so
    // the installer's fallback name is used.
    m["artifactUrl"] = m["artifactUrl"].template get<std::string>() + "/";
  });
  // publish() served the package only at the path without the slash.
  service_.reply(std::string(kPackagePath) + "/", 200, newBundle());
  // The install fails on purpose: the message has to come through unchanged, and the download
  // folder has to go after a failure too.
  installer.failure = base::Error::New("Could not install the Pelmo update: disk full");
  auto body = json(install());
  EXPECT_EQ(body["message"], "Could not install the Pelmo update: disk full");
  // Only the owner may read or write the file, or enter the folder it lies in.
  EXPECT_EQ(installer.fileMode, 0600u);
  EXPECT_EQ(installer.folderMode, 0700u);
  EXPECT_EQ(fs::path(installer.path).filename(), "Pelmo-update.tar.gz");
  // rfind with position 0 can match only at the start, so a result of 0 means the name begins with
  // this prefix.
  EXPECT_EQ(fs::path(installer.path).parent_path().filename().string().rfind("pelmo-update-", 0), 0u);
  EXPECT_FALSE(fs::exists(fs::path(installer.path).parent_path()));
}

// A download killed with its helper leaves its folder behind; the next run removes it, but never
// the folder of a download still running, nor another user's.
TEST_F(UpdateRoutesTest, NextRunRemovesTheFoldersOfKilledDownloads) {
  // The clearing belongs to a start, so the folders are laid out while no helper runs.
  stop();
  const fs::path killed = dir_ / "tmp" / "pelmo-update-killed";
  const fs::path running = dir_ / "tmp" / "pelmo-update-running";
  const fs::path others = dir_ / "tmp" / "pelmo-update-others";
  testing_support::writeFile(killed / "Pelmo-0.22.0.tar.gz", "partial");
  testing_support::writeFile(running / "Pelmo-0.22.0.tar.gz", "partial");
  fs::create_directories(others);
  // Giving a folder to another user needs root or CAP_CHOWN, so the test fails here for an
  // ordinary user.
  ASSERT_EQ(::chown(others.c_str(), 4242, 4242), 0);
  int lock = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // Stands for a download still running. An flock belongs to the open file description, so it
  // holds off the helper's own attempt even though both are in one process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  start();
  // Polled, because start() may return before the clearing is done.
  EXPECT_TRUE(testing_support::waitUntil([&] { return !fs::exists(killed); }, 60s));
  EXPECT_TRUE(fs::exists(running / "Pelmo-0.22.0.tar.gz"));
  EXPECT_TRUE(fs::exists(others));
  ::close(lock);
  fs::remove_all(running);
  fs::remove_all(others);
}

// An install killed while it unpacked leaves a half bundle in the plug-in folder, where a host's
// deep scan would find a second, broken Pelmo: the next run removes it at its start.
TEST_F(UpdateRoutesTest, NextRunRemovesTheHalfBundleOfAKilledInstall) {
  stop();
  // The name follows the pattern of an install's staging folder: hidden, and beside the bundle it
  // is to replace.
  const fs::path staging = bundle().parent_path() / ".Pelmo.vst3.update-K1lled";
  testing_support::writeFile(staging / "Pelmo.vst3/Contents/x86_64-linux/Pelmo.so", "half");
  start();
  EXPECT_TRUE(testing_support::waitUntil([&] { return !fs::exists(staging); }, 60s));
  // The clearing takes the half bundle only, not the installed one next to it.
  EXPECT_EQ(installedBundleVersion(), "0.21.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

// A release that cannot pass its signature check costs no download.
TEST_F(UpdateRoutesTest, AnUnsignedOrForeignManifestDownloadsNothing) {
  testing_support::Ed25519KeyPair stranger;
  const std::string good = newBundle();
  // All of these can be judged from the manifest alone, since the signature covers the version and
  // the package's hash. In the last row the manifest holds the hash of good, but the signature was
  // made for good with an "x" added.
  const std::vector<std::pair<std::string, std::function<void(base::json::Value&)>>> cases = {
      {"unsigned", [](auto& m) { m.erase("signature"); }},
      {"another key", [&](auto& m) { m["signature"] = stranger.signReleaseBase64("0.22.0", good); }},
      {"another version", [&](auto& m) {
         m["version"] = "99.0.0";
         m["signature"] = key_.signReleaseBase64("0.22.0", good);
       }},
      {"another package", [&](auto& m) { m["signature"] = key_.signReleaseBase64("0.22.0", good + "x"); }},
  };
  for (const auto& [what, edit] : cases) {
    publish(good, edit);
    auto body = json(install());
    EXPECT_EQ(body["state"], "install_failed") << what;
    // The count runs on over the rows, so a download in one row would fail the later ones as well.
    EXPECT_EQ(service_.count(kPackagePath), 0) << what;
  }
  EXPECT_EQ(installedBundleVersion(), "0.21.0");
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// What can be told before the download is told before it: a plug-in folder the install cannot
// write costs no download.
TEST_F(UpdateRoutesTest, ADestinationThatCannotTakeTheUpdateCostsNoDownload) {
  RecordingInstaller installer;
  ScopedUpdateInstaller scoped(installer);
  publish(newBundle());
  // This installer accepts any manifest signature, so only the destination check can stop the
  // install before the download.
  installer.destinationFailure = base::Error::New("Could not install the Pelmo update: Pelmo cannot write in the plug-in folder.");
  auto body = json(install());
  EXPECT_EQ(body["state"], "install_failed");
  EXPECT_EQ(body["message"], "Could not install the Pelmo update: Pelmo cannot write in the plug-in folder.");
  EXPECT_EQ(service_.count(kPackagePath), 0);
  // An empty path shows that installPackage was not reached.
  EXPECT_TRUE(installer.path.empty());
}

// The size is not signed: a manifest that gives none is held to the bound of a plug-in archive,
// not to the limit of every package, before its hash can refuse what came.
TEST_F(UpdateRoutesTest, APackageOfAManifestWithoutASizeIsBounded) {
  // The bound is 1 MiB and the served package 2 MiB, which keeps the test small while still going
  // past the bound.
  ScopedUnsizedReleasePackageLimitForTests bound(1048576);
  const std::string junk(2 * 1048576, 'j');
  service_.reply(kManifestPath, 200, manifestFor(newBundle(), [](auto& m) { m.erase("fileSizeBytes"); }));
  service_.reply(kPackagePath, 200, junk, "application/gzip");
  auto body = json(install());
  EXPECT_EQ(body["state"], "install_failed");
  // The junk does not match the hash either. Getting this message and not the checksum one shows
  // that the size stopped it first.
  EXPECT_EQ(body["message"], "The Pelmo installer is larger than expected.");
  EXPECT_EQ(installedBundleVersion(), "0.21.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

// An install whose answer never reached the window (its helper killed right after the swap): the
// status the window asks then says the new release is in place and the DAW must restart; for a
// bundle put there any other way it does not.
TEST_F(UpdateRoutesTest, TheStatusTellsAnInstalledReleaseApart) {
  publish(newBundle());
  ASSERT_EQ(json(install())["state"], "restart_required");
  // With the manifest out of reach, the 0.22.0 in the next status can only come from what the
  // install left behind.
  service_.reply(kManifestPath, 503, "{}");
  auto status = json(get("/updates/status?installedVersion=0.21.0"));
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["state"], "restart_required");
  EXPECT_EQ(status["message"], "Restart your DAW for the updated version.");
  EXPECT_EQ(status["latestVersion"], "0.22.0");
  EXPECT_EQ(status["installedVersion"], "0.21.0");
  // The window that loaded the new release is told nothing of a restart.
  EXPECT_EQ(json(get("/updates/status?installedVersion=0.22.0"))["state"], "unavailable");
  // The producer puts a bundle there by hand. The old one goes only after, so that the new folder
  // cannot be given the old one's freed inode (the file system reuses them at once).
  const fs::path aside = bundle().string() + ".old";
  fs::rename(bundle(), aside);
  testing_support::writeFile(bundle() / "Contents/Resources/version.txt", "0.22.0");
  fs::remove_all(aside);
  // The hand-made bundle says 0.22.0 as well, so the version text cannot tell the two apart. It
  // does not count as an installed update, and with the manifest still failing the answer is
  // unavailable.
  EXPECT_EQ(json(get("/updates/status?installedVersion=0.21.0"))["state"], "unavailable");
}

}  // namespace
}  // namespace tamsel
