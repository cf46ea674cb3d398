// JUCE 7's X11 windows look up a few window-manager atoms only if they already exist
// (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE...) and use them anyway: on a display without a
// window manager they are 0, and every window then makes the X server answer BadAtom, which
// Xlib's default handler turns into the end of the host. The window creates them (as a window
// manager would) before JUCE's windows use them, so the module raises no X error on any display.
#pragma once

// Creates the missing atoms on JUCE's display and refreshes JUCE's copy of them. Message thread;
// nothing to do without X (or on macOS).
void corvalenPrepareWindowAtoms();

// While it lives, the process's X errors are counted (and each reported on standard error)
// instead of ending the process as Xlib's default handler does; the previous handler comes back
// after. For the test host and the tests, which check that no window raises one.
class CorvalenXErrorCounter {
 public:
  CorvalenXErrorCounter();
  ~CorvalenXErrorCounter();
  CorvalenXErrorCounter(const CorvalenXErrorCounter&) = delete;
  CorvalenXErrorCounter& operator=(const CorvalenXErrorCounter&) = delete;
  // The errors so far, after waiting for every request sent until now to be answered.
  int count() const;
};
