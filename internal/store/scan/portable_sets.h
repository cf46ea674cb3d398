// Portable copies of Ableton sets. A set refers to its samples and device files through FileRef
// elements that usually hold absolute paths of the computer it was saved on; the portable copy
// replaces each FileRef that can point at a file inside the project (a bundled sample or a file
// already there) with a short project-relative one. The set as saved is stored beside it. The
// rewriting works on the XML text with plain searches, so everything outside the rewritten
// elements stays byte for byte as the DAW wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/error.h"
#include "internal/daw/document.h"
#include "internal/store/records/commit.h"
#include "internal/store/scan/scanned_project.h"

namespace store {

// The most decompressed bytes a compressed set may hold: the set reader's own bound.
inline constexpr uint64_t kMaxAbletonXMLBytes = ableton::kMaxSetXmlBytes;

// ---- set text ----
struct AbletonXML {
  std::string xml;
  bool compressed = false;
};
base::Result<std::string> gunzipAbletonXML(std::string_view setBytes);
base::Result<AbletonXML> abletonXMLBytes(std::string_view setBytes);
int64_t nextAbletonFileRefStart(std::string_view text, int64_t start);
bool abletonDeviceFileRefBlock(std::string_view text, int64_t blockPos);
std::string withoutLibraryRelativePath(std::string_view block);
std::string portableFileRefTarget(std::string_view block, const std::map<std::string, std::string>& escapedRewrites);
std::string portableAbletonFileRefBlock(std::string_view block, std::string_view target);
std::string xmlAttributeValue(std::string_view text);
// Rewrites the FileRef blocks of a set's text given in pieces to their portable targets and
// passes every other byte on as it came. It holds only the text since the tag before the next
// block (whether a block sits in a device is read from that tag) and an unfinished block.
class FileRefBlockRewriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  FileRefBlockRewriter(const FileRewriteMap& rewrites, Sink sink);
  void write(std::string_view piece);
  // The end of the text: passes on what is still held.
  void finish();
  // True once a block was given a text other than its own.
  bool changed() const { return changed_; }
  // The bytes of text held back.
  size_t heldBytes() const { return pending_.capacity(); }

 private:
  void process(bool atEnd);
  void passOn(size_t upTo);

  std::map<std::string, std::string> escaped_;
  Sink sink_;
  std::string pending_;
  size_t passed_ = 0;  // bytes of pending_ already passed on
  bool changed_ = false;
};
std::string rewriteAbletonFileRefBlocks(const std::string& xml, const FileRewriteMap& rewrites);
struct PortableSetBytes {
  std::string bytes;
  bool changed = false;
};
base::Result<PortableSetBytes> portableAbletonSetBytes(const std::string& setBytes, const FileRewriteMap& rewrites);
// How many portable copies of sets this process has made (each a gunzip, a rewrite and a gzip of
// the whole set): the work a status can leave out.
uint64_t portableSetCopies();

// ---- scan steps ----
void collectProjectLocalAbletonFileRefRewrites(const std::string& projectFolder, scannedProject& scanned);
// Gives each set with rewrites its portable copy's object id; with storing the copies are stored.
// Sets that head (when given) already holds at their path are left as read: a status describes
// such a set by its musical changes, never by its file's id, so its copy would go unused.
base::Error normalizePortableProjectFiles(const std::string& projectFolder, scannedProject* scanned, bool storing,
                                          const Commit* head = nullptr);

// ---- project-local targets ----
std::optional<FileRewriteMap> projectLocalAbletonFileRefRewrite(const std::string& projectFolder,
                                                                const ableton::Manifest* model);
std::string projectLocalFileRefTarget(const std::string& projectFolder, const ableton::FileReference& ref);
bool existingExternalFileRefSource(const std::string& projectFolder, const ableton::FileReference& ref);
std::string collectedMediaFileRefTarget(const std::string& projectFolder, const ableton::FileReference& ref);
std::string fileRefOriginalName(const ableton::FileReference& ref);
std::pair<std::string, bool> collectedMediaOriginalFilename(std::string_view name);
std::string cleanProjectRelativePath(std::string_view path);
void addAbletonFileRefRewrite(FileRewriteMap& rewrites, std::string_view key, std::string_view target);

// ---- set model ----
void rewriteAbletonManifestFileRefs(ableton::Manifest* model, const FileRewriteMap& rewrites);
ableton::FileReference projectScopedDeviceFileRef(const ableton::FileReference& ref);
bool rewriteAbletonFileReference(ableton::FileReference& ref, const FileRewriteMap& rewrites);
void setPortableAbletonFileReference(ableton::FileReference& ref, const std::string& target);

// ---- checkpoint records ----
void updateFileEntryBlob(std::vector<FileEntry>& files, const std::string& path, const std::string& blob,
                         int64_t size);

}  // namespace store
