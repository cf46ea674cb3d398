// Opening a web page in the user's browser and a project document in the application registered
// for it: macOS /usr/bin/open, Linux /usr/bin/xdg-open. Tests put a fake in the process's slot.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL and waits for the opener to finish; a start failure or a non-zero exit fails.
  virtual base::Error openURL(const std::string& url) = 0;
  // Starts opening the document and returns without waiting; only a start failure fails.
  virtual base::Error openDocument(const std::string& path) = 0;
  // What openDocument can tell before it runs: whether the opener could be started on the
  // document at all (its tool present and runnable, the path one it takes). A caller that must
  // answer before the document opens reports this failure in its answer.
  virtual base::Error checkDocumentOpener(const std::string& path) {
    (void)path;
    return {};
  }
};

// The opener of this process.
Opener& systemOpener();

// How this system's file manager shows a hidden folder, as the end of a sentence to a producer
// ("in Finder, press Command-Shift-Period to show it.").
const char* showHiddenFolderHint();

// Replaces the process's opener while the object lives. For tests only.
class ScopedOpener {
 public:
  explicit ScopedOpener(Opener& opener);
  ~ScopedOpener();
  ScopedOpener(const ScopedOpener&) = delete;
  ScopedOpener& operator=(const ScopedOpener&) = delete;

 private:
  Opener* previous_;
};

}  // namespace tamsel::platform
