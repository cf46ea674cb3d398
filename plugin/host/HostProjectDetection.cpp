/*
 * Asks a host for its documents and windows and turns the first address that leads to a project
 * into a path, then into a project folder. The search runs from the current document, or the open
 * documents when there is no current one, to the visible windows, and each address passes through
 * the same path check. Outside macOS this also supplies the host, built from the process's command
 * line.
 */
#include "plugin/host/HostProjectDetection.h"

#include <cstring>

namespace {

// Goes by the ending alone; whether anything exists at the path is not checked.
bool isProjectPath(const juce::String& path) {
  return path.endsWithIgnoreCase(".als") || path.endsWithIgnoreCase(".flp");
}

#if !defined(__APPLE__)
// Having a document controller but no current document sends detectHostProjectSet straight to the
// list of documents, which is where the arguments appear.
class CommandLineHostDocuments final : public CorvalenHostDocuments {
 public:
  bool hasDocumentController() const override { return true; }
  std::optional<Document> currentDocument() const override { return std::nullopt; }
  std::vector<Document> documents() const override {
    std::vector<Document> result;
    juce::MemoryBlock bytes;
    // /proc files report a size of 0, so read them as a stream.
    juce::FileInputStream in(juce::File("/proc/self/cmdline"));
    if (!in.openedOk()) return result;
    in.readIntoMemoryBlock(bytes);
    juce::StringArray arguments;
    const auto* text = static_cast<const char*>(bytes.getData());
    for (size_t start = 0; start < bytes.getSize();) {
      // Arguments are separated by NUL bytes. For "live", NUL, "/a/b.flp", NUL the first has
      // length 4 and the next starts at 5. Without a closing NUL the last argument takes the rest
      // of the bytes.
      const auto* end = static_cast<const char*>(std::memchr(text + start, 0, bytes.getSize() - start));
      const size_t length = end == nullptr ? bytes.getSize() - start : static_cast<size_t>(end - (text + start));
      arguments.add(juce::String::fromUTF8(text + start, static_cast<int>(length)));
      start += length + 1;
    }
    // Argument 0 names the program itself. Options and relative paths are dropped below, and what
    // remains is still filtered by pathFromFileURL.
    for (int i = 1; i < arguments.size(); ++i) {
      if (!juce::File::isAbsolutePath(arguments[i])) continue;
      result.push_back(Document{CorvalenHostDocumentURL{true, arguments[i]}});
    }
    return result;
  }
  bool hasApplication() const override { return false; }
  std::vector<std::optional<CorvalenHostDocumentURL>> visibleWindowURLs() const override { return {}; }
};
#endif

}  // namespace

#if !defined(__APPLE__)
const CorvalenHostDocuments& corvalenPlatformHostDocuments() {
  static const CommandLineHostDocuments documents;
  return documents;
}
#endif

juce::String pathFromFileURL(const std::optional<CorvalenHostDocumentURL>& url) {
  if (!url.has_value() || !url->isFileURL) return {};
  const auto path = url->path.trim();
  // Comes before the folder search, so a folder that itself has a project's ending is returned and
  // not looked into.
  if (isProjectPath(path)) return path;
  const juce::File folder(path);
  if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && folder.isDirectory()) {
    // Looks at direct children only and takes the first match in the order the directory lists
    // them, which is not sorted.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*",
                                                           juce::File::findFilesAndDirectories)) {
      // Taken by name alone: a folder named like a project counts too.
      if (isProjectPath(entry.getFile().getFileName())) return entry.getFile().getFullPathName();
    }
  }
  return {};
}

HostProjectSetAnswer detectHostProjectSet(const CorvalenHostDocuments& host) {
  HostProjectSetAnswer answer;
  if (host.hasDocumentController()) {
    if (const auto current = host.currentDocument()) {
      // An unsaved current document ends the search: going on could report another open project as
      // the one being worked on.
      if (!current->fileURL.has_value()) {
        answer.currentDocumentUnsaved = true;
        return answer;
      }
      answer.path = pathFromFileURL(current->fileURL);
      // A saved current document that leads to no project falls through to the windows; the other
      // open documents are not consulted.
      if (answer.path.isNotEmpty()) return answer;
    } else {
      std::vector<HostProjectDocumentAnswer> collected;
      for (const auto& document : host.documents()) {
        collected.push_back({document.fileURL.has_value(), pathFromFileURL(document.fileURL)});
      }
      // The host's order decides. Documents without a file, or with one that leads nowhere, are
      // passed over.
      for (const auto& entry : collected) {
        if (entry.hasFileURL && entry.path.isNotEmpty()) {
          answer.path = entry.path;
          return answer;
        }
      }
    }
  }
  if (host.hasApplication()) {
    for (const auto& url : host.visibleWindowURLs()) {
      const auto path = pathFromFileURL(url);
      if (path.isNotEmpty()) {
        answer.path = path;
        return answer;
      }
    }
  }
  return answer;
}

juce::String detectHostProjectFolderPath(const CorvalenHostDocuments& host) {
  const auto path = detectHostProjectSet(host).path.trim();
  // Also stops here when nothing was found, as an empty path has no project ending.
  if (!isProjectPath(path)) return {};
  // For /m/Song/Backup/a.als this is /m/Song/Backup, and the step below moves it up to /m/Song.
  auto folder = juce::File(path).getParentDirectory();
  // Live keeps automatic backups in the project's "Backup" folder; the project is its parent.
  if (folder.getFileName().equalsIgnoreCase("Backup")) folder = folder.getParentDirectory();
  return folder.getFullPathName();
}
