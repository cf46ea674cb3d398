// What a window shows while it opens: from the moment X maps it, a picture of it every 20 ms on a
// thread of its own (so a message loop the opening holds up does not hold up the pictures), each
// judged white or not.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

struct CorvalenOpeningPictures {
  bool mapped = false;            // the window was mapped within the wait
  int pictures = 0;               // pictures taken
  std::vector<int> whiteAtMs;     // when (after the mapping) each white picture was taken
};

// Gives the X window `window` a black background before it maps, as a DAW's dark window has: a
// white picture is then the plug-in's, not the host's first frame. True when it did.
bool corvalenDarkenHostWindow(unsigned long window);

class CorvalenOpeningCapture {
 public:
  // Starts waiting (at most 5 s) for `window` (an X window id) to be mapped, then takes pictures
  // every `everyMs` for `spanMs`.
  CorvalenOpeningCapture(unsigned long window, int everyMs, int spanMs);
  ~CorvalenOpeningCapture();
  CorvalenOpeningCapture(const CorvalenOpeningCapture&) = delete;
  CorvalenOpeningCapture& operator=(const CorvalenOpeningCapture&) = delete;

  // Waits for the pictures to be taken.
  CorvalenOpeningPictures finish();

 private:
  void run(unsigned long window, int everyMs, int spanMs);

  std::atomic<bool> stop{false};
  CorvalenOpeningPictures result;
  std::thread worker;
};
