// The host's open documents on macOS, as AppKit reports them: the shared document controller's
// current document and document list, and the represented files of the application's visible
// windows (Live keeps its set there rather than in an NSDocument). The rules that pick a project
// from these answers are shared with every platform (HostProjectDetection.cpp). AppKit must be
// asked on the main thread, which is the plug-in's message thread; each call has its own
// autorelease pool and keeps no object past it.
#include "plugin/host/HostProjectDetection.h"

#import <AppKit/AppKit.h>

namespace {

std::optional<CorvalenHostDocumentURL> addressOf(NSURL* url) {
  if (url == nil) return std::nullopt;
  CorvalenHostDocumentURL address;
  address.isFileURL = url.isFileURL;
  NSString* path = url.path;
  if (path != nil) address.path = juce::String::fromUTF8(path.UTF8String);
  return address;
}

CorvalenHostDocuments::Document documentOf(NSDocument* document) {
  return CorvalenHostDocuments::Document{addressOf(document.fileURL)};
}

class AppKitHostDocuments final : public CorvalenHostDocuments {
 public:
  bool hasDocumentController() const override {
    @autoreleasepool {
      return [NSDocumentController sharedDocumentController] != nil;
    }
  }

  std::optional<Document> currentDocument() const override {
    @autoreleasepool {
      NSDocument* current = [NSDocumentController sharedDocumentController].currentDocument;
      if (current == nil) return std::nullopt;
      return documentOf(current);
    }
  }

  std::vector<Document> documents() const override {
    @autoreleasepool {
      std::vector<Document> result;
      for (NSDocument* document in [NSDocumentController sharedDocumentController].documents) {
        if (document != nil) result.push_back(documentOf(document));
      }
      return result;
    }
  }

  bool hasApplication() const override {
    @autoreleasepool {
      return NSApp != nil;
    }
  }

  std::vector<std::optional<CorvalenHostDocumentURL>> visibleWindowURLs() const override {
    @autoreleasepool {
      std::vector<std::optional<CorvalenHostDocumentURL>> result;
      if (NSApp == nil) return result;
      for (NSWindow* window in NSApp.windows) {
        if (window != nil && window.isVisible) result.push_back(addressOf(window.representedURL));
      }
      return result;
    }
  }
};

}  // namespace

const CorvalenHostDocuments& corvalenPlatformHostDocuments() {
  static const AppKitHostDocuments documents;
  return documents;
}
