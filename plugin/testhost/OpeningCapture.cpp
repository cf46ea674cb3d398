/*
 * Watches a window from a worker thread with an X connection of its own and records when its
 * pictures were mostly light. The worker first polls until the plug-in's window exists and is
 * viewable, then takes pictures on a fixed timetable. It alone writes the result, without a lock,
 * so finish joins it before reading.
 */
#include "plugin/testhost/OpeningCapture.h"

#include <X11/Xlib.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A picture counts as white when a tenth of it (every 4th pixel of every 4th row) is near white:
// the page and the window's own background are near black.
bool looksWhite(Display* display, Window window) {
  XWindowAttributes attributes{};
  // XGetImage raises a BadMatch error for a window that is not viewable, so an unmapped one counts
  // as not white without being read.
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  long white = 0, seen = 0;
  for (int y = 0; y < attributes.height; y += 4)
    for (int x = 0; x < attributes.width; x += 4) {
      const auto value = image->f.get_pixel(image, x, y);
      // Takes red, green and blue from bits 16, 8 and 0 up; all three must reach 224 of 255, so a
      // bright but coloured pixel does not count.
      const bool light = ((value >> 16) & 0xff) >= 0xe0 && ((value >> 8) & 0xff) >= 0xe0 && (value & 0xff) >= 0xe0;
      white += light ? 1 : 0;
      ++seen;
    }
  image->f.destroy_image(image);
  // A 400 by 300 window gives 100 * 75 = 7500 samples and is white from 750 of them. Multiplying
  // avoids the rounding of a division.
  return seen > 0 && white * 10 >= seen;
}

// The plug-in's window in the host's window: the first child of a child of it (the host's
// embedding window holds the plug-in's window); 0 while there is none.
Window pluginWindowIn(Display* display, Window host) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, host, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Window* inner = nullptr;
    unsigned innerCount = 0;
    if (XQueryTree(display, children[i], &root, &parent, &inner, &innerCount) != 0 && innerCount > 0) found = inner[0];
    if (inner != nullptr) XFree(inner);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool corvalenDarkenHostWindow(unsigned long windowId) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XSetWindowBackground(display, static_cast<Window>(windowId), BlackPixel(display, DefaultScreen(display)));
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

CorvalenOpeningCapture::CorvalenOpeningCapture(unsigned long hostWindow, int everyMs, int spanMs)
    : worker([this, hostWindow, everyMs, spanMs] { run(hostWindow, everyMs, spanMs); }) {}

CorvalenOpeningCapture::~CorvalenOpeningCapture() {
  // Cuts the wait or the timetable short at its next check, whereas finish leaves stop alone and
  // waits for the whole span.
  stop = true;
  if (worker.joinable()) worker.join();
}

CorvalenOpeningPictures CorvalenOpeningCapture::finish() {
  if (worker.joinable()) worker.join();
  return result;
}

void CorvalenOpeningCapture::run(unsigned long hostWindowId, int everyMs, int spanMs) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const auto host = static_cast<Window>(hostWindowId);
  Window window = 0;
  const auto waitStart = Clock::now();
  while (!stop && msSince(waitStart) < 5000) {
    // Looked up again each millisecond until found, then kept, so later rounds only ask for its
    // map state.
    if (window == 0) window = pluginWindowIn(display, host);
    XWindowAttributes attributes{};
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
      result.mapped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (result.mapped) {
    const auto mapped = Clock::now();
    // Both ends are included: every 20 ms for 100 ms gives 6 pictures, at 0 to 100. everyMs must
    // be above 0, or due never grows.
    for (int due = 0; !stop && due <= spanMs; due += everyMs) {
      // Times count from the mapping, so a slow picture does not shift the later ones; those
      // already overdue follow at once.
      std::this_thread::sleep_until(mapped + std::chrono::milliseconds(due));
      const int at = msSince(mapped);
      if (looksWhite(display, window)) result.whiteAtMs.push_back(at);
      ++result.pictures;
    }
  }
  XCloseDisplay(display);
}
