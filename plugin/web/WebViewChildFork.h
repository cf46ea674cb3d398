// The web view's GTK child must end as an exit, also when it is told to end by SIGTERM.
//
// JUCE's Linux web view forks the host (without exec) into a child that runs GTK. Closing the view
// asks the child to quit, waits 1.5 s, then sends SIGTERM and waits until the child has *exited*;
// a child ended by the signal never counts as exited, so the host loops on kill and waitpid for
// ever. A child slow to quit (a loaded machine, a sanitizer's exit) hung the host that way.
// While a view is being made, a fork handler gives the child a SIGTERM handler that ends it with
// _exit, which the view's wait counts as an exit.
#pragma once

namespace pelmo {

// Marks the making of one view (the fork happens inside it). Message thread.
class WebViewChildFork {
 public:
  WebViewChildFork();
  ~WebViewChildFork();
  WebViewChildFork(const WebViewChildFork&) = delete;
  WebViewChildFork& operator=(const WebViewChildFork&) = delete;
};

// Whether the calling process is a web view child that got the handler (for tests).
bool webViewChildEndsOnTerm();

}  // namespace pelmo
