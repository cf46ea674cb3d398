// Whether a web view has finished loading a page of its own, for the test host: it tells the
// windows closed while their page still loaded from those closed after.
#pragma once

namespace pelmo {

class WebBrowserComponent;

// Message thread only.
bool webViewFinishedOwnPage(const WebBrowserComponent& browser);

}  // namespace pelmo
