// JUCE's X11 declarations come only with a define set before its header's first inclusion.
#if defined(__linux__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "plugin/web/WebViewKeyboard.h"

#if defined(__linux__)

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace pelmo {

namespace {

// XEmbed's messages (the protocol's numbers).
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusCurrent = 0;

std::vector<::Window> childrenOf(::Display* display, ::Window window) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<::Window> result;
  if (juce::X11Symbols::getInstance()->xQueryTree(display, window, &root, &parent, &children, &count) == 0)
    return result;
  result.assign(children, children + count);
  if (children != nullptr) juce::X11Symbols::getInstance()->xFree(children);
  return result;
}

bool isEmbedded(::Display* display, ::Window window, ::Atom info) {
  juce::XWindowSystemUtilities::GetXProperty property(display, window, info, 0, 2, false, info);
  return property.success && property.actualFormat == 32 && property.numItems >= 2;
}

// The embedded client of the library's view: the peer's window holds the embedding's host
// window, which holds the GTK window that announces XEmbed.
::Window embeddedClient(::Display* display, ::Window peerWindow, ::Atom info) {
  for (const auto host : childrenOf(display, peerWindow))
    for (const auto client : childrenOf(display, host))
      if (isEmbedded(display, client, info)) return client;
  return 0;
}

bool isWithin(::Display* display, ::Window window, ::Window ancestor) {
  for (int depth = 0; window != 0 && depth < 32; ++depth) {
    if (window == ancestor) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (juce::X11Symbols::getInstance()->xQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) juce::X11Symbols::getInstance()->xFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

void sendXEmbed(::Display* display, ::Window client, ::Atom type, long message, long detail) {
  XClientMessageEvent event{};
  event.type = ClientMessage;
  event.window = client;
  event.message_type = type;
  event.format = 32;
  event.data.l[0] = CurrentTime;
  event.data.l[1] = message;
  event.data.l[2] = detail;
  juce::X11Symbols::getInstance()->xSendEvent(display, client, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
}

}  // namespace

bool keepKeyboardInEmbeddedView(juce::Component& view) {
  JUCE_ASSERT_MESSAGE_THREAD
  auto* peer = view.getPeer();
  if (peer == nullptr || !view.isShowing()) return false;
  auto* windowSystem = juce::XWindowSystem::getInstance();
  if (windowSystem == nullptr || !windowSystem->isX11Available() || windowSystem->getDisplay() == nullptr) return false;
  auto* display = windowSystem->getDisplay();
  const auto& atoms = windowSystem->getAtoms();
  auto* x = juce::X11Symbols::getInstance();
  {
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto client = embeddedClient(display, reinterpret_cast<::Window>(peer->getNativeHandle()), atoms.XembedInfo);
    if (client == 0) return false;
    XWindowAttributes attributes{};
    if (x->xGetWindowAttributes(display, client, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    ::Window focused = 0;
    int revert = 0;
    x->xGetInputFocus(display, &focused, &revert);
    if (focused != PointerRoot && focused != None && isWithin(display, focused, client)) return false;
    // CurrentTime: the host's own answer to the same click (the window manager's WM_TAKE_FOCUS
    // carries the click's time) comes later with an earlier time, and X ignores it.
    x->xSetInputFocus(display, client, RevertToParent, CurrentTime);
    sendXEmbed(display, client, atoms.XembedMsgType, kXEmbedWindowActivate, 0);
    sendXEmbed(display, client, atoms.XembedMsgType, kXEmbedFocusIn, kXEmbedFocusCurrent);
    x->xSync(display, False);
  }
  // The library's embedding takes the component focus too, so its own focus handling (on the
  // peer's focus events) keeps the keyboard where it now is.
  for (auto* child : view.getChildren()) {
    if (auto* embedding = dynamic_cast<juce::XEmbedComponent*>(child); embedding != nullptr && !embedding->hasKeyboardFocus(false))
      embedding->grabKeyboardFocus();
  }
  return true;
}

}  // namespace pelmo

#else

namespace pelmo {

bool keepKeyboardInEmbeddedView(juce::Component&) { return false; }

}  // namespace pelmo

#endif
