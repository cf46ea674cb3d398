// Opening a web page in the user's browser and a project document in the application registered
// for it: macOS /usr/bin/open, Linux /usr/bin/xdg-open. Tests put a fake in the process's slot.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"

namespace tamsel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL and waits for the opener to finish; a start failure or a non-zero exit fails.
  virtual base::Error openURL(const std::string& url) = 0;
  // Opens a URL that other users of this computer must not see (a sign-in address, whose state
  // would let them finish the sign-in with their own account): the system's opener writes a page
  // only this user can read, which sends the browser on, and opens that page, so the address
  // never appears on a command line. Only http and https addresses are opened. Fakes record the
  // address as openURL does.
  virtual base::Error openPrivateURL(const std::string& url) { return openURL(url); }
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

// An opener that runs tool with the URL or document as its one argument; the system's runs
// /usr/bin/open (macOS) or /usr/bin/xdg-open. Tests run a script of their own in its place.
std::unique_ptr<Opener> makeToolOpener(std::string tool);

// The page openPrivateURL hands the browser: "sign-in.html" in the per-user support folder.
std::string privateURLPagePath();
// Removes that page: its address holds a sign-in's state and the device key, which must not stay
// on disk once the sign-in has ended. A missing page is no failure.
void removePrivateURLPage();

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
