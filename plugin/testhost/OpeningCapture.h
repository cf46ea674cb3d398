// What the plug-in's window shows while it opens: from the moment X maps it, a picture of it every
// 20 ms on a thread of its own (so a message loop the opening holds up does not hold up the
// pictures), each judged white or not.
//
// The plug-in's window is the one it makes inside the host's embedding window. The host's own
// window around it is not judged: under a window manager this host's window alone, holding a plain
// black component and no plug-in, was white at its mapping instant too (over a white desktop, 2 of
// 30 openings), before the host had put anything of the plug-in's inside it.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

struct CorvalenOpeningPictures {
  bool mapped = false;            // the plug-in's window was mapped within the wait
  int pictures = 0;               // pictures taken
  std::vector<int> whiteAtMs;     // when (after the mapping) each white picture was taken
};

// Gives the X window `window` a black background before it maps, as a DAW's dark window has: a
// white picture is then the plug-in's, not the host's first frame. True when it did.
bool corvalenDarkenHostWindow(unsigned long window);

class CorvalenOpeningCapture {
 public:
  // Starts waiting (at most 5 s) for the plug-in's window inside the host's window `hostWindow` (an
  // X window id) to be made and mapped, then takes pictures of it every `everyMs` for `spanMs`.
  CorvalenOpeningCapture(unsigned long hostWindow, int everyMs, int spanMs);
  ~CorvalenOpeningCapture();
  CorvalenOpeningCapture(const CorvalenOpeningCapture&) = delete;
  CorvalenOpeningCapture& operator=(const CorvalenOpeningCapture&) = delete;

  // Waits for the pictures to be taken.
  CorvalenOpeningPictures finish();

 private:
  void run(unsigned long hostWindow, int everyMs, int spanMs);

  std::atomic<bool> stop{false};
  CorvalenOpeningPictures result;
  std::thread worker;
};
