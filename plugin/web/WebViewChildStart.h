// The web view's child, started before its view is made, so that making the view never waits.
//
// JUCE 7's Linux view starts its GTK child as it is made and then blocks, on the message thread,
// until the child sends its window's id: the child loads WebKitGTK and GTK and makes its window
// first, which held the host's loop for seconds on every opening (more under the sanitizers).
// Here the bundle's child program is started with the pipes the view will use, and the relay
// (WebViewReplyRelay.h) waits for the window's id on its own thread. Once it came, the view is
// made inside a WebViewChildFork given this start: it is handed these pipes and this child
// instead of making its own, finds the id already waiting and returns at once. The view also
// loads WebKitGTK and GTK into the host as it is made (a quarter of a second the first time, in a
// release build): a thread of the start loads them meanwhile, and the view finds them loaded.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pelmo {

class WebViewReplyRelay;

class WebViewChildStart {
 public:
  // Starts the child program (on the thread that will make the view: the child ends with it);
  // nullptr without the program (tests linking the code outside a bundle) or when it could not be
  // started, and the view then starts its child itself.
  static std::unique_ptr<WebViewChildStart> start(const std::string& userAgent);
  // The same with another child program (tests), which gets the view child's arguments.
  static std::unique_ptr<WebViewChildStart> start(const std::string& userAgent, const std::string& program);
  // A child never handed to a view is asked to quit and ended.
  ~WebViewChildStart();
  WebViewChildStart(const WebViewChildStart&) = delete;
  WebViewChildStart& operator=(const WebViewChildStart&) = delete;

  // Whether a view made now would not wait: the libraries are loaded, and the child's window id
  // is waiting for it (or the child ended without one). Any thread.
  bool ready() const;
  // The child's process id.
  pid_t process() const { return child; }

  // For WebViewChildFork, while the view is made: the view's next pipe (first the child's replies,
  // then its commands, as the view makes them), whose ends the view then owns; false after both.
  bool handOutPipe(int fds[2]);
  // The child, once both pipes went to the view; 0 before. The relay goes with it.
  pid_t handOver(std::unique_ptr<WebViewReplyRelay>& relay, std::array<int, 2>& viewEnds);

 private:
  WebViewChildStart() = default;

  void loadLibraries();

  pid_t child = 0;
  std::unique_ptr<WebViewReplyRelay> relay;
  std::atomic<bool> librariesLoaded{false};
  std::thread loader;
  // The view's ends: it reads the replies from [0] and writes its commands to [1].
  std::array<int, 2> viewEnds{-1, -1};
  // What the view takes for the child's ends of its two pipes, which it closes after its fork: the
  // child's real ends are closed here once it started (a child that dies must leave an end of
  // file), so these are stand-ins, opened beforehand so that handing out cannot fail.
  std::array<int, 2> standIns{-1, -1};
  int pipesHandedOut = 0;
  bool handedOver = false;
};

}  // namespace pelmo
