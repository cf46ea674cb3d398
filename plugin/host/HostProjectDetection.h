// Finds the Ableton Live set or FL Studio project that the host shows, and the project folder
// that holds it, by asking the host application for its open documents. On macOS that is
// AppKit's document controller and windows; the platform side sits behind
// CorvalenHostDocuments so the rules below are the same everywhere and testable with a fake.
// Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A document's address as the host reports it.
struct CorvalenHostDocumentURL {
  bool isFileURL = false;
  juce::String path;
};

class CorvalenHostDocuments {
 public:
  struct Document {
    std::optional<CorvalenHostDocumentURL> fileURL;  // none: the document has no file yet
  };
  virtual ~CorvalenHostDocuments() = default;
  virtual bool hasDocumentController() const = 0;
  virtual std::optional<Document> currentDocument() const = 0;
  virtual std::vector<Document> documents() const = 0;
  virtual bool hasApplication() const = 0;
  // Represented addresses of the application's visible windows, in window order.
  virtual std::vector<std::optional<CorvalenHostDocumentURL>> visibleWindowURLs() const = 0;
};

// The host process's own: AppKit on macOS; on Linux, where hosts publish no open documents to
// plug-ins, the host's command-line arguments stand in as its documents (a host started with a
// session or project opens it), with no current document and no windows.
const CorvalenHostDocuments& corvalenPlatformHostDocuments();

struct HostProjectDocumentAnswer {
  bool hasFileURL = false;
  juce::String path;
};

struct HostProjectSetAnswer {
  juce::String path;                    // the set or project, empty when none was found
  bool currentDocumentUnsaved = false;  // the current document has no file yet
};

juce::String pathFromFileURL(const std::optional<CorvalenHostDocumentURL>& url);
HostProjectSetAnswer detectHostProjectSet(const CorvalenHostDocuments& host = corvalenPlatformHostDocuments());
juce::String detectHostProjectFolderPath(const CorvalenHostDocuments& host = corvalenPlatformHostDocuments());
