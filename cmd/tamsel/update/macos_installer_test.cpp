// The macOS tools cannot run here; what the helper hands them can be checked.
#include "cmd/tamsel/update/macos_installer.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

// Two layers of quoting are checked one by one, then together. The path is quoted for the shell
// first and the whole command is then escaped as an AppleScript string, so the backslash of a
// quoted apostrophe ends up doubled in the last expectation.
TEST(MacosInstallerTest, PackagePathReachesTheInstallerIntact) {
  EXPECT_EQ(appleScriptString(R"(a\b"c)"), R"("a\\b\"c")");
  EXPECT_EQ(shellQuote("it's"), R"('it'\''s')");
  EXPECT_EQ(installerAppleScript("/tmp/pelmo-update-x/Pel\"mo's.pkg"),
            R"(do shell script "/usr/sbin/installer -pkg '/tmp/pelmo-update-x/Pel\"mo'\\''s.pkg' -target /")"
            R"( with administrator privileges)");
}

TEST(MacosInstallerTest, SignerOfPkgutilOutput) {
  const std::string signer = "Developer ID Installer: Pelmo Audio (AB12CD34EF)";
  auto output = [](const std::string& status, const std::string& leaf) {
    return "Package \"Pelmo.pkg\":\n   Status: " + status +
           "\n   Certificate Chain:\n    1. " + leaf +
           "\n       Expires: 2030\n    2. Developer ID Certification Authority\n    3. Apple Root CA\n";
  };
  struct Case {
    std::string output;
    bool accepted;
  };
  const std::string trusted = "signed by a developer certificate issued by Apple for distribution";
  // Each refused case breaks one condition: another name on the leaf certificate, another status,
  // no certificate chain, or no status line.
  const Case cases[] = {
      {output(trusted, signer), true},
      {output(trusted, "Developer ID Installer: Someone Else (ZZ99)"), false},
      {output("signed by untrusted certificate", signer), false},
      {output("no signature", signer), false},
      {"Package \"Pelmo.pkg\":\n   Status: " + trusted + "\n", false},
      {"    1. " + signer + "\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pkgutilReportsSigner(c.output, signer), c.accepted) << c.output;
  // An empty signer is refused even when the leaf in the output is just as empty.
  EXPECT_FALSE(pkgutilReportsSigner(output(trusted, ""), ""));
}

}  // namespace
}  // namespace tamsel
