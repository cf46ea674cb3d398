#include "plugin/editor/WindowAtoms.h"

#if defined(__APPLE__)

void corvalenPrepareWindowAtoms() {}
CorvalenXErrorCounter::CorvalenXErrorCounter() = default;
CorvalenXErrorCounter::~CorvalenXErrorCounter() = default;
int CorvalenXErrorCounter::count() const { return 0; }

#else

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <iostream>

namespace {

std::atomic<int> xErrors{0};
XErrorHandler previousHandler = nullptr;

int countXError(::Display* display, XErrorEvent* event) {
  ++xErrors;
  char text[128] = {0};
  juce::X11Symbols::getInstance()->xGetErrorText(display, event->error_code, text, sizeof text);
  std::cerr << "X error " << static_cast<int>(event->error_code) << " (" << text << ") of request "
            << static_cast<int>(event->request_code) << ", value " << event->resourceid << std::endl;
  return 0;
}

// The atoms JUCE's XWindowSystem looks up only if they exist and then passes to X unchecked
// (as a property, a property type or inside WM_PROTOCOLS).
constexpr const char* windowManagerAtoms[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS",   "WM_DELETE_WINDOW",
                                              "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE"};

bool complete(const juce::XWindowSystemUtilities::Atoms& atoms) {
  using Atoms = juce::XWindowSystemUtilities::Atoms;
  return atoms.protocols != None && atoms.protocolList[Atoms::TAKE_FOCUS] != None &&
         atoms.protocolList[Atoms::DELETE_WINDOW] != None && atoms.protocolList[Atoms::PING] != None &&
         atoms.changeState != None && atoms.state != None;
}

}  // namespace

void corvalenPrepareWindowAtoms() {
  JUCE_ASSERT_MESSAGE_THREAD
  auto* windowSystem = juce::XWindowSystem::getInstance();
  if (windowSystem == nullptr || !windowSystem->isX11Available()) return;
  auto* display = windowSystem->getDisplay();
  if (display == nullptr || complete(windowSystem->getAtoms())) return;
  {
    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (const char* name : windowManagerAtoms) juce::X11Symbols::getInstance()->xInternAtom(display, name, False);
  }
  // JUCE read its atoms once, when it opened the display; it offers no way to read them again.
  const_cast<juce::XWindowSystemUtilities::Atoms&>(windowSystem->getAtoms()) =
      juce::XWindowSystemUtilities::Atoms(display);
}

CorvalenXErrorCounter::CorvalenXErrorCounter() {
  xErrors = 0;
  // JUCE loads Xlib's functions with its window system; until then setting a handler does nothing.
  juce::XWindowSystem::getInstance();
  previousHandler = juce::X11Symbols::getInstance()->xSetErrorHandler(countXError);
}

CorvalenXErrorCounter::~CorvalenXErrorCounter() { juce::X11Symbols::getInstance()->xSetErrorHandler(previousHandler); }

int CorvalenXErrorCounter::count() const {
  if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating()) {
    if (windowSystem->isX11Available() && windowSystem->getDisplay() != nullptr) {
      juce::XWindowSystemUtilities::ScopedXLock lock;
      juce::X11Symbols::getInstance()->xSync(windowSystem->getDisplay(), False);
    }
  }
  return xErrors.load();
}

#endif
