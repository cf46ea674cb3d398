#include "plugin/web/WebViewChildStart.h"

#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "internal/testing/missing_tool.h"
#include "internal/testing/temp_dir.h"
#include "plugin/testing/WaitUntil.h"
#include "plugin/web/WebViewChildFork.h"
#include "plugin/web/WebViewChildProgram.h"
#include "plugin/web/WebViewReplyRelay.h"

namespace {

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A web view child that sends its window (none: id 0) only once the file `go` exists, and ends on
// the view's first command (the view sends "quit" as it closes). Its arguments are the view
// child's: --juce-gtkwebkitfork-child COMMANDS REPLIES.
std::string fakeChild(const testing_support::TempDir& dir) {
  const auto program = dir / "web-view-child";
  // bash: the descriptors may be above 9, which a POSIX shell need not redirect.
  testing_support::writeFile(program, "#!/bin/bash\n"
                                      "while [ ! -e '" + (dir / "go").string() + "' ]; do sleep 0.01; done\n"
                                      "printf '\\000\\000\\000\\000\\000\\000\\000\\000' >&$3\n"
                                      "head -c 1 <&$2 >/dev/null\n"
                                      "exit 0\n");
  ::chmod(program.c_str(), 0755);
  return program.string();
}

// Whether a process has ended (gone, or a zombie waiting to be reaped).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return !(stat >> id >> name >> state) || state == "Z";
}

// Making the library's view waited for its child's window on the message thread. A view made once
// the started child's window came takes that child and its pipes, starts none of its own, and
// ends that child as its own when it closes.
TEST(WebViewChildStartTest, AViewMadeOnceTheChildsWindowCameTakesThatChild) {
  if (!hasDisplay()) TAMSEL_SKIP_WITHOUT_TOOL("no X display (Xvfb)");
  juce::ScopedJuceInitialiser_GUI gui;
  const testing_support::TempDir dir;
  auto started = pelmo::WebViewChildStart::start("", fakeChild(dir));
  ASSERT_NE(started, nullptr);
  const pid_t child = started->process();
  EXPECT_FALSE(started->ready()) << "ready before the child sent its window";
  testing_support::writeFile(dir / "go", "");
  ASSERT_TRUE(pelmo_testing::waitUntil([&] { return started->ready(); }));

  const int spawnedBefore = pelmo::webViewChildrenSpawned();
  std::unique_ptr<juce::WebBrowserComponent> view;
  std::unique_ptr<pelmo::WebViewReplyRelay> relay;
  {
    pelmo::WebViewChildFork childFork("", started.get());
    view = std::make_unique<juce::WebBrowserComponent>();
    relay = childFork.takeReplyRelay();
  }
  started.reset();
  EXPECT_EQ(pelmo::webViewChildrenSpawned(), spawnedBefore) << "the view started a child of its own";
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->childProcess(), child);
  EXPECT_FALSE(ended(child)) << "the view's child was ended while the view lives";
  // The view asks its child to quit and reaps it.
  view.reset();
  relay.reset();
  EXPECT_EQ(::kill(child, 0), -1) << "the started child outlived its view";
}

// A child started for a window that closed before its view was made ends with the start.
TEST(WebViewChildStartTest, AChildNoViewTookEnds) {
  const testing_support::TempDir dir;
  auto started = pelmo::WebViewChildStart::start("", fakeChild(dir));
  ASSERT_NE(started, nullptr);
  const pid_t child = started->process();
  started.reset();
  EXPECT_TRUE(pelmo_testing::waitUntil([&] { return ended(child); }));
}

}  // namespace
