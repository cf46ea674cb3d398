// Carries the web view child's replies to the library's view and counts those that reach it.
//
// JUCE 7's Linux view reads its child's replies (page about to load, page loaded, load failed...)
// on a thread of its own, hands each one to the message thread and blocks until it was handled
// there. Its destructor, on the message thread, waits for that thread to end: destroyed while a
// reply is on its way (a window closed while its page loads), each waits for the other for ever.
// The relay sits on the pipe between the child and the view, so its owner knows exactly how many
// replies the view was given: once the relay stops passing replies on and the view has handled
// that many, none can be waiting for the message thread and the view can be destroyed.
//
// The view reads a raw window id first, then replies framed as a native size_t length and that
// many bytes of JSON. Only replies the view answers with one of its callbacks are passed on;
// anything else would be dropped by the view anyway, so the count and the callbacks match.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmo {

class WebViewReplyRelay {
 public:
  // Takes both descriptors: `fromChild`, the end the child's replies arrive on, and `toView`, the
  // write end of the pipe the view reads.
  WebViewReplyRelay(int fromChild, int toView);
  // Only once the view is gone: the view's reader spins for ever on an end of file, so the pipe to
  // it stays open until then.
  ~WebViewReplyRelay();
  WebViewReplyRelay(const WebViewReplyRelay&) = delete;
  WebViewReplyRelay& operator=(const WebViewReplyRelay&) = delete;

  // Passes no further reply on (later ones are read and dropped, so the child never blocks) and
  // returns how many were passed on, which no longer changes. Any thread; repeats give the same.
  int stopPassing();

  // The child process the replies come from (0 when unknown), ended when a view is abandoned.
  void setChild(pid_t pid) { child = pid; }
  pid_t childProcess() const { return child; }

  // The view's end of the replies' pipe, which its reader waits on without spinning while this
  // relay lives (WebViewReaderWait.h).
  void setViewReader(int fd);
  // Descriptors of the view's own that the library never closes (its ends of the pipes to and
  // from the child, its reader's wake-up pipe): closed with the relay, which goes after the view.
  void closeAfterView(std::vector<int> descriptors) { viewDescriptors = std::move(descriptors); }

  // Whether the view's wait for its child's window is over: the window's id was passed on, or the
  // child ended without one (the view then reads an end of file). Any thread.
  bool windowSettled() const { return windowDone.load(); }

  // Whether the view calls one of its callbacks for this reply (the JSON of one frame).
  static bool reachesCallback(std::string_view json);

 private:
  void run();
  bool readFully(void* data, size_t size);
  bool writeFully(const void* data, size_t size);

  int fromChild;
  int toView;
  int wake[2] = {-1, -1};
  int viewReader = -1;
  std::vector<int> viewDescriptors;
  pid_t child = 0;
  std::mutex mutex;
  bool stopped = false;
  int passed = 0;
  std::atomic<bool> windowDone{false};
  std::thread thread;
};

}  // namespace pelmo
