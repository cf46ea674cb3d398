/*
 * Checks a downloaded package against the expected signer, has the system installer put it in
 * place, then refreshes the user's own plug-in copy from the system one. The signature step runs
 * pkgutil and parses its text; the install step runs osascript and then, when a user copy exists,
 * ditto. Verification has to come before installation, because the install step does not look at
 * the signature again. Failures travel back as base::Error values.
 */
#include "cmd/tamsel/update/macos_installer.h"

#include <chrono>
#include <filesystem>

#include "cmd/tamsel/platform/process.h"
#include "cmd/tamsel/update/user_vst3_folder.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"

#ifndef TAMSEL_RELEASE_SIGNER
// A build without the setting still compiles, but verifyReleasePackageSigner then refuses each
// package before running any tool.
#define TAMSEL_RELEASE_SIGNER ""
#endif

namespace tamsel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOsascript = "/usr/bin/osascript";
constexpr const char* kInstaller = "/usr/sbin/installer";
constexpr const char* kPkgutil = "/usr/sbin/pkgutil";
constexpr const char* kDitto = "/usr/bin/ditto";

// The tool's output trimmed, or the run error's text when there is none.
std::string toolFailure(const platform::ProcessOutcome& outcome) {
  std::string output(base::trimSpace(outcome.output));
  return output.empty() ? outcome.error.message() : output;
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c", without touching the disk or resolving
// links.
std::string cleanPath(const std::string& path) { return fs::path(path).lexically_normal().string(); }

class MacosUpdateInstaller final : public UpdateInstaller {
 public:
  releasePackageKind packageKind() const override {
    return {".pkg", "Pelmo-update.pkg", "The latest Pelmo release is not a macOS installer package."};
  }
  // The macOS manifest carries no signature of its own: the package's signature is checked
  // by the system once it is downloaded.
  base::Error verifyManifestSignature(const releaseManifest&) override { return {}; }
  base::Error verifyPackageSignature(const store::Context& context, const std::string& packagePath,
                                     const releaseManifest&) override {
    return verifyReleasePackageSigner(context, packagePath);
  }
  base::Error installPackage(const store::Context& context, const std::string& packagePath,
                             std::string_view) override {
    // The mirror reads the system copy, so it has to follow the install. An error from the mirror
    // is returned even though the system copy is already updated.
    if (base::Error err = installReleasePackage(context, packagePath)) return err;
    return mirrorSystemReleaseToUserInstall(context);
  }
  // The user's copy is replaced through a backup that the copy's own failure puts back.
  void removeInterruptedInstalls() override {}
};

}  // namespace

std::string releaseInstallerSigner() { return TAMSEL_RELEASE_SIGNER; }

// Reads line by line and decides at the first "1. " line after the chain heading, so the status
// line has to come earlier. Output without such a line gives false.
bool pkgutilReportsSigner(std::string_view output, std::string_view signer) {
  if (signer.empty()) return false;
  bool trusted = false;
  bool inChain = false;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = base::trimSpace(output.substr(0, end));
    // The last line may lack a newline; taking everything then empties the view and ends the loop.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.starts_with("Status:")) {
      // The space after "a" matters: "Status: signed by an untrusted certificate" already fails
      // the prefix, as does "Status: no signature".
      trusted = line.starts_with("Status: signed by a ") && line.find("untrusted") == std::string_view::npos &&
                line.find("expired") == std::string_view::npos;
    } else if (line == "Certificate Chain:") {
      inChain = true;
    } else if (inChain && line.starts_with("1. ")) {
      // The whole name has to match: "1. Developer ID Installer: Name (TEAMID)" is compared from
      // its fourth character on.
      return trusted && line.substr(3) == signer;  // the leaf: the certificate that signed the package
    }
  }
  return false;
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string appleScriptString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string installerAppleScript(const std::string& packagePath) {
  // The shell quoting goes inside the AppleScript literal because AppleScript unwraps its string
  // first. For /tmp/a'b.pkg the shell form holds '\'' and the literal holds '\\'', which
  // AppleScript turns back into the shell form.
  std::string command = std::string(kInstaller) + " -pkg " + shellQuote(packagePath) + " -target /";
  return "do shell script " + appleScriptString(command) + " with administrator privileges";
}

base::Error verifyReleasePackageSigner(const store::Context& context, const std::string& packagePath) {
  std::string signer = releaseInstallerSigner();
  if (signer.empty()) {
    return base::Error::New("This Pelmo build has no release signer to check updates with. Nothing was installed.");
  }
  platform::ProcessOutcome outcome = platform::runProgram(kPkgutil, {"--check-signature", packagePath}, {}, context);
  // A failed run is refused whatever its output says.
  if (outcome.error || !pkgutilReportsSigner(outcome.output, signer)) {
    return base::Error::New("The Pelmo update is not signed by Pelmo. Nothing was installed.");
  }
  return {};
}

base::Error installReleasePackage(const store::Context& context, const std::string& packagePath) {
  platform::ProcessOutcome outcome = platform::runProgram(kOsascript, {"-e", installerAppleScript(packagePath)}, {}, context);
  if (outcome.error) return base::Error::Wrap("Could not install the Pelmo update: " + toolFailure(outcome), outcome.error);
  return {};
}

base::Error mirrorSystemReleaseToUserInstall(const store::Context& context) {
  std::string user(base::trimSpace(defaultReleaseUserVST3Path()));
  if (user.empty()) return {};
  auto userInfo = store::statPath(user);
  if (!userInfo.ok()) {
    if (userInfo.error().is(base::kNotFound)) return {};  // no copy of the user's to keep current
    return base::Error::Wrap("Could not check the Ableton plug-in copy: " + userInfo.error().message(), userInfo.error());
  }
  if (!userInfo->isDir()) return base::Error::New("Could not update the Ableton plug-in copy.");
  std::string system(base::trimSpace(defaultReleaseSystemVST3Path()));
  // With one path for both, the copy would move its own source aside before reading it.
  if (system.empty() || cleanPath(system) == cleanPath(user)) return {};
  auto systemInfo = store::statPath(system);
  // Both checks of the system copy come before the user's copy is touched, so a failure here
  // leaves that one as it was.
  if (!systemInfo.ok()) return base::Error::New("The updated Pelmo plug-in was not found after installation.");
  if (!systemInfo->isDir()) return base::Error::New("The updated Pelmo plug-in was not installed correctly.");
  if (base::Error err = copyReleaseBundleReplacingTarget(context, system, user)) {
    return base::Error::Wrap("Could not update the Ableton plug-in copy: " + err.message(), err);
  }
  return {};
}

base::Error copyReleaseBundleReplacingTarget(const store::Context& context, const std::string& from,
                                             const std::string& to) {
  if (base::Error err = store::mkdirAll(fs::path(to).parent_path().string(), 0755)) return err;
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The backup sits beside the target, so moving it is a rename within one folder, and the
  // nanosecond count keeps names of separate runs apart.
  std::string backup = to + ".previous-" + std::to_string(now.count());
  auto info = store::lstatPath(to);
  bool backedUp = false;
  if (info.ok()) {
    std::error_code ec;
    // Ditto merges into an existing folder, so the old bundle is moved away first; otherwise files
    // dropped by the new release would stay in it.
    fs::rename(to, backup, ec);
    if (ec) return base::Error::FromErrno(ec.value(), "rename", to);
    backedUp = true;
  } else if (!info.error().is(base::kNotFound)) {
    return info.error();
  }
  std::error_code ec;
  if (base::Error err = dittoReleaseBundle(context, from, to)) {
    // The partial copy goes first, since a folder cannot be renamed over one that still has
    // content. The value of ec is not read: the caller gets the copy's error.
    fs::remove_all(to, ec);
    if (backedUp) fs::rename(backup, to, ec);
    return err;
  }
  // The old bundle is kept until the copy has succeeded.
  if (backedUp) fs::remove_all(backup, ec);
  return {};
}

base::Error dittoReleaseBundle(const store::Context& context, const std::string& from, const std::string& to) {
  platform::ProcessOutcome outcome =
      platform::runProgram(kDitto, {"--norsrc", "--noextattr", "--noqtn", "--noacl", from, to}, {}, context);
  if (outcome.error) return base::Error::Wrap(toolFailure(outcome), outcome.error);
  return {};
}

UpdateInstaller& macosUpdateInstaller() {
  // Built on the first call and shared by later ones, so the reference stays valid until the
  // program exits.
  static MacosUpdateInstaller installer;
  return installer;
}

}  // namespace tamsel
