// Whether a web view has finished loading a page of its own, for the test host. JUCE 7's Linux view
// deadlocks when it is destroyed while its child still reports a load: the view's reader thread
// hands each report to the message thread and waits for it, while the destructor, on the message
// thread, waits for that thread to end. Checks close a window only once its load has finished.
#pragma once

namespace pelmo {

class WebBrowserComponent;

// Message thread only.
bool webViewFinishedOwnPage(const WebBrowserComponent& browser);

}  // namespace pelmo
