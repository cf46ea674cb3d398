// The module's windows on a display without a window manager (the barest there is): no X error,
// and the host's windows asked to close as a window manager asks them. Skipped without a display.
#include <gtest/gtest.h>

#if !defined(__APPLE__)

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/testing/missing_tool.h"
#include "plugin/editor/HostWindowClose.h"
#include "plugin/editor/WindowAtoms.h"
#include "plugin/editor/WindowPaintPacing.h"
#include "plugin/testing/MessageLoop.h"

namespace {

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A top-level window of this process standing in for the DAW's main window.
class HostWindow final : public juce::DocumentWindow {
 public:
  HostWindow() : juce::DocumentWindow("Host", juce::Colours::black, juce::DocumentWindow::closeButton) {
    setUsingNativeTitleBar(true);
    setSize(240, 120);
  }
  void closeButtonPressed() override { ++closeRequests; }
  int closeRequests = 0;
};

TEST(HostWindowsTest, AWindowRaisesNoXErrorOnABareDisplay) {
  if (!hasDisplay()) TAMSEL_SKIP_WITHOUT_TOOL("no X display (Xvfb)");
  juce::ScopedJuceInitialiser_GUI gui;
  const CorvalenXErrorCounter errors;
  corvalenPrepareWindowAtoms();
  {
    HostWindow window;
    window.setVisible(true);
    ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return window.isShowing(); }));
    EXPECT_FALSE(window.isMinimised());
    pelmo_testing::pumpUntil([] { return false; }, 200);
  }
  EXPECT_EQ(errors.count(), 0);
}

// JUCE flushes a window's repaints on a timer at its display's refresh rate, 100 Hz where the X
// server reports none: the module's windows take the slow rate instead.
TEST(HostWindowsTest, TheModulesWindowsFlushTheirRepaintsAtTheSlowRate) {
  if (!hasDisplay()) TAMSEL_SKIP_WITHOUT_TOOL("no X display (Xvfb)");
  juce::ScopedJuceInitialiser_GUI gui;
  corvalenPrepareWindowAtoms();
  corvalenPaceWindowPainting();
  struct Flushes final : juce::ComponentPeer::VBlankListener {
    void onVBlank() override { ++count; }
    int count = 0;
  } flushes;
  HostWindow window;
  window.setVisible(true);
  ASSERT_TRUE(pelmo_testing::pumpUntil([&] { return window.isShowing(); }));
  auto* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  peer->addVBlankListener(&flushes);
  const double start = juce::Time::getMillisecondCounterHiRes();
  pelmo_testing::pumpFor(1000);
  const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
  peer->removeVBlankListener(&flushes);
  // A slow machine only makes the count smaller.
  EXPECT_LE(flushes.count, static_cast<int>(seconds * corvalenWindowPaintHz) + 2) << "over " << seconds << " s";
}

// A DAW's window, made by its own toolkit over a connection of its own, as a DAW's is: a top-level
// window of this process (by _NET_WM_PID) that takes WM_DELETE_WINDOW.
class DawWindow {
 public:
  DawWindow() : display(XOpenDisplay(nullptr)) {
    if (display == nullptr) return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 240, 120, 0, 0, 0);
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~DawWindow() {
    if (display == nullptr) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  // Waits for a WM_DELETE_WINDOW request on its connection; whether one came.
  bool askedToClose(int timeoutMs) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end) {
      while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.window == window && event.xclient.message_type == protocols &&
            event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
          return true;
        }
      }
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      ::poll(&connection, 1, 50);
    }
    return false;
  }
  void hide() {
    XUnmapWindow(display, window);
    XSync(display, False);
  }
  ::Display* display;
  ::Window window = 0;
};

TEST(HostWindowsTest, TheHostsWindowsAreAskedToCloseAsAWindowManagerAsks) {
  if (!hasDisplay()) TAMSEL_SKIP_WITHOUT_TOOL("no X display (Xvfb)");
  juce::ScopedJuceInitialiser_GUI gui;
  const CorvalenXErrorCounter errors;
  corvalenPrepareWindowAtoms();
  DawWindow daw;
  ASSERT_NE(daw.display, nullptr);
  ASSERT_TRUE(pelmo_testing::pumpUntil([] { return corvalenHostWindowsThatCanClose() == 1; }, 20000));
  EXPECT_EQ(corvalenAskHostWindowsToClose(), 1);
  EXPECT_TRUE(daw.askedToClose(20000)) << "the DAW's window was sent WM_DELETE_WINDOW";
  daw.hide();
  EXPECT_EQ(corvalenHostWindowsThatCanClose(), 0) << "a hidden window is not asked";
  EXPECT_EQ(errors.count(), 0);
}

// The plug-in's own windows share JUCE's connection: asking the host's windows, which reads
// nothing on that connection, leaves JUCE's loop to hand them their events as it always does.
TEST(HostWindowsTest, AskingTheHostsWindowsLeavesJucesOwnEventsToItsLoop) {
  if (!hasDisplay()) TAMSEL_SKIP_WITHOUT_TOOL("no X display (Xvfb)");
  juce::ScopedJuceInitialiser_GUI gui;
  const CorvalenXErrorCounter errors;
  corvalenPrepareWindowAtoms();
  HostWindow window;
  window.setVisible(true);
  ASSERT_TRUE(pelmo_testing::pumpUntil([] { return corvalenHostWindowsThatCanClose() == 1; }, 20000));
  EXPECT_EQ(corvalenAskHostWindowsToClose(), 1);
  EXPECT_TRUE(pelmo_testing::pumpUntil([&] { return window.closeRequests == 1; }, 20000));
  window.setVisible(false);
  // JUCE's unmapping reaches the server when its connection is next flushed.
  EXPECT_TRUE(pelmo_testing::pumpUntil([] { return corvalenHostWindowsThatCanClose() == 0; }, 20000))
      << "a hidden window is not asked";
  EXPECT_EQ(errors.count(), 0);
}

}  // namespace

#endif
