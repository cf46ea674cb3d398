#include "plugin/editor/HostWindowClose.h"

#if defined(__APPLE__)

int corvalenHostWindowsThatCanClose() { return 0; }
int corvalenAskHostWindowsToClose() { return 0; }

#else

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <vector>

namespace {

using juce::X11Symbols;
using juce::XWindowSystemUtilities::GetXProperty;

// Windows of other clients may go away while they are looked at; the error that asking about
// them then raises must not reach the host's handler (Xlib's own ends the process).
int ignoreError(::Display*, XErrorEvent*) { return 0; }

struct HostWindows {
  ::Display* display = nullptr;
  Atom protocols = None, deleteWindow = None;
  std::vector<::Window> windows;
};

bool isHostTopLevel(const HostWindows& host, ::Window window, Atom pidAtom, Atom stateAtom, bool directChildOfRoot) {
  auto* x = X11Symbols::getInstance();
  XWindowAttributes attributes{};
  // Menus, tooltips and other windows a window manager never handles are not the host's.
  if (x->xGetWindowAttributes(host.display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.override_redirect) {
    return false;
  }
  GetXProperty pid(host.display, window, pidAtom, 0, 1, false, XA_CARDINAL);
  if (!pid.success || pid.actualFormat != 32 || pid.numItems != 1 ||
      *reinterpret_cast<unsigned long*>(pid.data) != static_cast<unsigned long>(::getpid())) {
    return false;
  }
  // Inside a window manager's frame only the managed client (it carries WM_STATE) counts.
  if (!directChildOfRoot) {
    if (stateAtom == None) return false;
    GetXProperty state(host.display, window, stateAtom, 0, 2, false, stateAtom);
    if (!state.success) return false;
  }
  GetXProperty transient(host.display, window, XA_WM_TRANSIENT_FOR, 0, 1, false, XA_WINDOW);
  if (transient.success && transient.numItems > 0) return false;
  GetXProperty protocols(host.display, window, host.protocols, 0, 32, false, XA_ATOM);
  if (!protocols.success || protocols.actualFormat != 32) return false;
  const auto* atoms = reinterpret_cast<const unsigned long*>(protocols.data);
  for (unsigned long i = 0; i < protocols.numItems; ++i) {
    if (atoms[i] == host.deleteWindow) return true;
  }
  return false;
}

// The windows are looked at, and asked, over a connection of our own: round trips on JUCE's
// connection would read the events waiting for its windows into Xlib's queue, where JUCE's loop,
// woken only by new data on the connection, leaves them until more arrives.
HostWindows findHostWindows() {
  HostWindows host;
  auto* windowSystem = juce::XWindowSystem::getInstance();
  if (windowSystem == nullptr || !windowSystem->isX11Available() || windowSystem->getDisplay() == nullptr) return host;
  auto* x = X11Symbols::getInstance();
  host.display = x->xOpenDisplay(DisplayString(windowSystem->getDisplay()));
  if (host.display == nullptr) return host;
  host.protocols = x->xInternAtom(host.display, "WM_PROTOCOLS", True);
  host.deleteWindow = x->xInternAtom(host.display, "WM_DELETE_WINDOW", True);
  const Atom pidAtom = x->xInternAtom(host.display, "_NET_WM_PID", True);
  const Atom stateAtom = x->xInternAtom(host.display, "WM_STATE", True);
  if (host.protocols == None || host.deleteWindow == None || pidAtom == None) return host;

  x->xSync(host.display, False);
  const auto previous = x->xSetErrorHandler(ignoreError);
  // Top-level windows are the root's children, or with a reparenting window manager the children
  // of those frames.
  auto children = [&](::Window parent) {
    ::Window rootReturn = 0, parentReturn = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<::Window> out;
    if (x->xQueryTree(host.display, parent, &rootReturn, &parentReturn, &list, &count) != 0 && list != nullptr) {
      out.assign(list, list + count);
    }
    if (list != nullptr) x->xFree(list);
    return out;
  };
  for (const auto window : children(x->xDefaultRootWindow(host.display))) {
    if (isHostTopLevel(host, window, pidAtom, stateAtom, true)) {
      host.windows.push_back(window);
      continue;
    }
    for (const auto client : children(window)) {
      if (isHostTopLevel(host, client, pidAtom, stateAtom, false)) host.windows.push_back(client);
    }
  }
  x->xSync(host.display, False);
  x->xSetErrorHandler(previous);
  return host;
}

// Closes the connection however the caller leaves.
struct ClosedAtEnd {
  ~ClosedAtEnd() {
    if (display != nullptr) X11Symbols::getInstance()->xCloseDisplay(display);
  }
  ::Display* display;
};

}  // namespace

int corvalenHostWindowsThatCanClose() {
  const auto host = findHostWindows();
  const ClosedAtEnd closed{host.display};
  return static_cast<int>(host.windows.size());
}

int corvalenAskHostWindowsToClose() {
  const auto host = findHostWindows();
  const ClosedAtEnd closed{host.display};
  if (host.windows.empty()) return 0;
  auto* x = X11Symbols::getInstance();
  const auto previous = x->xSetErrorHandler(ignoreError);
  for (const auto window : host.windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = host.display;
    event.xclient.window = window;
    event.xclient.message_type = host.protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(host.deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    x->xSendEvent(host.display, window, False, NoEventMask, &event);
  }
  // Every request reaches the server before the connection closes.
  x->xSync(host.display, False);
  x->xSetErrorHandler(previous);
  return static_cast<int>(host.windows.size());
}

#endif
