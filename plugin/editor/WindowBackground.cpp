// JUCE's X11 declarations come only with a define set before its header's first inclusion.
#if defined(__linux__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "plugin/editor/WindowBackground.h"

#if defined(__linux__)

#include <dlfcn.h>

namespace {

// JUCE loads Xlib itself and binds only the calls it makes; these two it does not make.
struct BackgroundCalls {
  int (*setBackground)(::Display*, ::Window, unsigned long) = nullptr;
  int (*clear)(::Display*, ::Window) = nullptr;
};

const BackgroundCalls& backgroundCalls() {
  static const BackgroundCalls calls = [] {
    BackgroundCalls found;
    if (void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
      found.setBackground = reinterpret_cast<decltype(found.setBackground)>(::dlsym(xlib, "XSetWindowBackground"));
      found.clear = reinterpret_cast<decltype(found.clear)>(::dlsym(xlib, "XClearWindow"));
      // JUCE keeps its own handle: the library stays loaded.
      ::dlclose(xlib);
    }
    return found;
  }();
  return calls;
}

}  // namespace

bool corvalenFillWindowBackground(juce::Component& component, juce::Colour colour) {
  JUCE_ASSERT_MESSAGE_THREAD
  auto* peer = component.getPeer();
  const auto& calls = backgroundCalls();
  if (calls.setBackground == nullptr || calls.clear == nullptr) return false;
  auto* windowSystem = juce::XWindowSystem::getInstance();
  if (peer == nullptr || windowSystem == nullptr || !windowSystem->isX11Available()) return false;
  auto* display = windowSystem->getDisplay();
  const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
  if (display == nullptr || window == 0) return false;
  auto* x = juce::X11Symbols::getInstance();
  juce::XWindowSystemUtilities::ScopedXLock lock;
  XWindowAttributes attributes{};
  if (x->xGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr ||
      attributes.visual->c_class != TrueColor) {
    return false;
  }
  // The colour in the window's visual (24 or 32 bits, the alpha opaque where there is one).
  const auto place = [](unsigned long mask, juce::uint8 value) -> unsigned long {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const auto bits = mask >> shift;
    return ((static_cast<unsigned long>(value) * bits / 255) << shift) & mask;
  };
  const auto* visual = attributes.visual;
  auto pixel = place(visual->red_mask, colour.getRed()) | place(visual->green_mask, colour.getGreen()) |
               place(visual->blue_mask, colour.getBlue());
  if (attributes.depth == 32) pixel |= ~(visual->red_mask | visual->green_mask | visual->blue_mask) & 0xffffffffUL;
  calls.setBackground(display, window, pixel);
  calls.clear(display, window);
  x->xFlush(display);
  return true;
}

#else

bool corvalenFillWindowBackground(juce::Component&, juce::Colour) { return false; }

#endif
