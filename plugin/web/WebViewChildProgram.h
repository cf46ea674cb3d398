// The web view's child program: the bundle's Contents/Resources/pelmo-web-view, which loads the
// module in a fresh process and runs the view's GTK child there (WebViewChildFork.h says why).
// Both ways a view gets its child use it: started in place of the view's fork
// (WebViewChildFork.h), or before the view is made (WebViewChildStart.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace pelmo {

// The bundle's child program beside the module that holds this code; empty when it is not there.
std::string webViewChildProgram();

// Starts the child program with the view's arguments: it reads the view's commands from
// `childReads` and writes its replies to `childWrites`, the only descriptors it keeps of the
// host's. The child's process id, or 0 when it could not be started.
pid_t spawnWebViewChild(const std::string& program, const std::string& userAgent, int childReads, int childWrites);

// How many view children were started as the program rather than forked (for tests).
int webViewChildrenSpawned();

}  // namespace pelmo
