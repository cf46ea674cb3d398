// JUCE 7's Linux web view opens WebKitGTK and GTK by their unversioned names, which only the -dev
// packages install; a producer's desktop has the versioned runtime libraries alone. The bundle
// carries a library under each unversioned name that needs the versioned one (in the lib folder
// beside the module). Loading those by their full path first makes the view's own dlopen find
// them already loaded, by name, whichever code calls it (a sanitizer's dlopen wrapper, for one,
// hides the module's run path from the search).
#pragma once

namespace pelmo {

// Holds the bundle's two libraries open while it lives (nothing when they are not there, as in
// tests that link the shared code); the library's view must be created inside its lifetime.
class BundledWebViewRuntime {
 public:
  BundledWebViewRuntime();
  ~BundledWebViewRuntime();
  BundledWebViewRuntime(const BundledWebViewRuntime&) = delete;
  BundledWebViewRuntime& operator=(const BundledWebViewRuntime&) = delete;

 private:
  void* handles[2] = {nullptr, nullptr};
};

}  // namespace pelmo
