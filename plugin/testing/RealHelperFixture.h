// The real `tamsel helper` for plug-in tests, started the way the plug-in starts it (through the
// lifecycle, on a free loopback port instead of the fixed one) with HOME, XDG_* and PELMO_*
// pointed at a temporary folder. Each test takes a few seconds: the sanitizer build of the
// helper starts slowly and drains before it exits.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/WaitUntil.h"

namespace pelmo_testing {

class RealHelperFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tamsel = std::getenv("PELMO_TAMSEL");
    if (tamsel == nullptr || !juce::File(tamsel).existsAsFile()) GTEST_SKIP() << "PELMO_TAMSEL names no helper";
    helper = juce::File(tamsel);
    ASSERT_TRUE(root.createDirectory());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      const auto folder = root.getChildFile(name);
      ASSERT_TRUE(folder.createDirectory());
      ::setenv(name, folder.getFullPathName().toRawUTF8(), 1);
    }
    ::setenv("PELMO_HELPER_LOG", log().getFullPathName().toRawUTF8(), 1);
    ::setenv("PELMO_OBJECT_CACHE_DIR", root.getChildFile("cache").getFullPathName().toRawUTF8(), 1);
    ::setenv("PELMO_OBJECT_LIBRARY_DIR", root.getChildFile("library").getFullPathName().toRawUTF8(), 1);
    // The window's update check and the helper's read the manifest from loopback only.
    ::setenv("PELMO_MACOS_ARM64_RELEASE_MANIFEST_URL", "https://127.0.0.1:9/releases/latest-macos-arm64.json", 1);
    corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");  // nothing answers until launched
  }

  void TearDown() override {
    stopHelper();
    corvalenTesting::setHelperBaseURL({});
    root.deleteRecursively();
  }

  juce::File log() const { return root.getChildFile("logs/helper.log"); }

  // The lifecycle launches the helper; its log tells the port it listens on.
  void launchThroughLifecycle() {
    log().deleteFile();
    // The lifecycle's clock stands still: its back-off never ends, so a health check that fails
    // after the launch (one that outlasts its time-out on a busy machine) never launches another
    // helper, and the check can simply be asked again.
    FakeClock clock;
    CorvalenHelperLifecycle lifecycle([] { return CorvalenHelperClient::checkHealth(); },
                                      [](const juce::File& file) { return corvalenLaunchHelper(file, "127.0.0.1:0"); },
                                      clock.function(), [] { return corvalenHelperPortHeld(); });
    {
      std::lock_guard<std::mutex> lock(lifecycle.mutex);
      const auto result = lifecycle.ensureLocked(helper);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.message, "Pelmo is starting. Try again in a moment.");
      EXPECT_EQ(lifecycle.attempts, 1);
    }
    const auto launched = corvalenLaunchedHelperIds();
    ASSERT_FALSE(launched.empty());
    pid = static_cast<pid_t>(launched.back());
    juce::String base;
    // A sanitized helper on a busy machine may take many seconds to start.
    for (int waited = 0; waited < 120000 && base.isEmpty(); waited += 20) {
      const auto text = log().loadFileAsString();
      if (text.contains(" listening on http://")) {
        base = "http://" + text.fromFirstOccurrenceOf(" listening on http://", false, false).upToFirstOccurrenceOf("\n", false, false).trim();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_TRUE(base.isNotEmpty()) << "the helper never listened: " << log().loadFileAsString();
    corvalenTesting::setHelperBaseURL(base);
    // Once it answers, the lifecycle's check succeeds and clears its counters.
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    CorvalenHelperResult online;
    EXPECT_TRUE(waitUntil(
        [&] {
          online = lifecycle.ensureLocked(helper);
          return online.ok;
        },
        60000))
        << online.message;
    EXPECT_EQ(lifecycle.attempts, 0);
  }

  void stopHelper() {
    if (pid <= 0) return;
    corvalenStopLaunchedHelpers(60000);
    pid = 0;
  }

  int status(const char* path) {
    int httpStatus = -1;
    fetchJSON(juce::URL(corvalenHelperBaseURL() + path), "GET", {}, 60000, httpStatus, false);
    return httpStatus;
  }

  juce::File root = juce::File::createTempFile("real-helper");
  juce::File helper;
  pid_t pid = 0;  // the helper this test launched, while it runs
};

}  // namespace pelmo_testing
