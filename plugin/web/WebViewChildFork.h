// The web view's GTK child on Linux: started as a program of ours, and ended as an exit.
//
// JUCE 7's Linux web view forks the host (without exec) into a child that runs GTK. A fork copies
// only the forking thread: a lock another thread of the host held at that moment (an allocator's,
// under AddressSanitizer for one) stays held in the child for ever, and the child hangs before
// it shows its window. While a view is being made, the module's fork is therefore replaced: the
// two pipes the view made just before are handed to the bundle's child program
// (Contents/Resources/pelmo-web-view), started with posix_spawn, which loads the module and runs
// the view's own child code in a fresh process. Without that program (tests that link the code
// outside a bundle) the view forks as before.
//
// Closing the view asks the child to quit, waits 1.5 s, then sends SIGTERM and waits until the
// child has *exited*; a child ended by the signal never counts as exited, so the host looped on
// kill and waitpid for ever. Both kinds of child end with _exit on SIGTERM: the program installs
// the handler itself, and a fork handler gives it to the view's forked child (never to a child
// another thread of the host forks meanwhile). A host that dies never asks: either child asks the
// system to kill it when the thread that started it ends, and ends at once when its parent is
// already another process (the program learns the host's process id from PELMO_WEB_VIEW_PARENT in
// its environment).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace pelmo {

class WebViewChildStart;
class WebViewReplyRelay;

// Marks the making of one view (the fork happens inside it). Message thread.
class WebViewChildFork {
 public:
  // userAgent: the view's user agent, passed on to its child as the view passes it. started: a
  // child started beforehand (WebViewChildStart.h), handed to the view in place of its fork.
  explicit WebViewChildFork(std::string userAgent = {}, WebViewChildStart* started = nullptr);
  ~WebViewChildFork();
  // The relay put between the view made in this scope and its child (WebViewReplyRelay.h), or
  // nullptr when the view started no child or the relay could not be put in.
  std::unique_ptr<WebViewReplyRelay> takeReplyRelay();
  WebViewChildFork(const WebViewChildFork&) = delete;
  WebViewChildFork& operator=(const WebViewChildFork&) = delete;
};

// Whether the calling process is a web view child that got the handler (for tests).
bool webViewChildEndsOnTerm();

// How many views are being made now (any thread; for tests).
int webViewsBeingMade();

// How many times another thread of the process forked while a view was being made (for tests).
int webViewOthersForked();

}  // namespace pelmo

// The child program's entry into the module: runs the view's GTK child with JUCE's arguments
// ("--juce-gtkwebkitfork-child" IN OUT [USER-AGENT]) and returns its exit status.
extern "C" int pelmoWebViewChildMain(int argc, const char* argv[]);
