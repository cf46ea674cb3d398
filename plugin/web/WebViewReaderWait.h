// Keeps JUCE 7's Linux web view reader from spinning.
//
// The view reads its child's replies on a thread that polls its two descriptors (its wake-up pipe
// and the replies' pipe) with a zero time-out in a loop until one is readable: one core busy per
// open view, for as long as it is open. The calls to poll of everything linking the plug-in's code
// are wrapped (plugin/CMakeLists.txt): that loop's call, known by the replies' descriptor the
// relay registered for its view, waits without a time-out instead; every other call passes
// unchanged. The loop wakes exactly when it did before (a reply, or the close writing the wake-up
// pipe), only without burning a core in between.
#pragma once

namespace pelmo {

// The read end of a view's replies' pipe: registered when the relay is put in, forgotten before
// it is closed. At most 64 at once; further views spin as before. Any thread.
void watchViewReader(int fd);
void forgetViewReader(int fd);
bool isViewReader(int fd);

}  // namespace pelmo
