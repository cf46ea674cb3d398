#include "cmd/tamsel/platform/opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/testing/temp_dir.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;

// A sign-in address must not appear where other users of the computer can read it: the command
// line of the opener (the process list) names only a page that this user alone can read.
class PrivateURLTest : public ::testing::Test {
 protected:
  PrivateURLTest() {
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The stand-in for xdg-open records its arguments, and what the page it was given holds.
    testing_support::writeFile(tool(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                                           "\"\ncat \"$1\" > \"" + (dir_ / "page").string() + "\"\n");
    fs::permissions(tool(), fs::perms::owner_all);
  }
  ~PrivateURLTest() override { unsetenv("XDG_CONFIG_HOME"); }
  fs::path tool() const { return dir_ / "open-tool"; }
  std::string read(const std::string& name) const { return testing_support::readFile(dir_ / name); }

  testing_support::TempDir dir_;
  std::unique_ptr<Opener> opener_ = makeToolOpener(tool().string());
};

TEST_F(PrivateURLTest, TheAddressTravelsInAPageOnlyThisUserCanRead) {
  const std::string url = "https://pelmo.test/plugin/connect?state=plm_state_S3cr3t&device_key=k\"<x>&next=1";
  ASSERT_FALSE(opener_->openPrivateURL(url));
  EXPECT_EQ(read("args"), privateURLPagePath() + "\n");
  EXPECT_EQ(read("args").find("S3cr3t"), std::string::npos);
  struct stat page {}, folder {};
  ASSERT_EQ(::stat(privateURLPagePath().c_str(), &page), 0);
  ASSERT_EQ(::stat(fs::path(privateURLPagePath()).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(page.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const std::string escaped = "https://pelmo.test/plugin/connect?state=plm_state_S3cr3t&amp;device_key=k&#34;&lt;x&gt;&amp;next=1";
  EXPECT_NE(read("page").find("<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">"), std::string::npos)
      << read("page");
  EXPECT_NE(read("page").find("<a href=\"" + escaped + "\">"), std::string::npos);
}

TEST_F(PrivateURLTest, OnlyWebAddressesAreSentOn) {
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "-option", ""}) {
    EXPECT_TRUE(opener_->openPrivateURL(url)) << url;
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace tamsel::platform
