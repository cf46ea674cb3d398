/*
 * Makes sets portable by pointing their file references at files inside the project, in the
 * scanned model as well as in the set's own XML. collectProjectLocalAbletonFileRefRewrites must
 * run first: it works out a map from old path to project path for each set and keeps it in
 * scanned.fileRewrites. normalizePortableProjectFiles then uses those maps to produce a rewritten
 * copy through portableAbletonSetBytes, and records the copy next to the original. The XML is
 * edited by FileRefBlockRewriter, which takes text in pieces and hands its output to a sink, so
 * compressed sets can be handled as a stream.
 */
#include "internal/store/scan/portable_sets.h"


#include <algorithm>
#include <atomic>

#include "internal/base/gzip.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/gzip_bytes.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/set_content_cache.h"

namespace store {

namespace {

// Tells a complete tag name from a longer one that merely starts the same, such as FileRefs
// against FileRef.
bool tagNameBoundary(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

// A missing type and the types 0, 1 and 3 are not library relative; any other value is. Blanks
// around the value do not count.
bool libraryRelativeType(std::string_view type) {
  std::string_view t = base::trimSpace(type);
  return !t.empty() && t != "0" && t != "1" && t != "3";
}

bool hasAlsExtension(std::string_view path) {
  return path.size() >= 4 && base::toLower(path.substr(path.size() - 4)) == ".als";
}

// Counts calls of portableAbletonSetBytes, including those that fail or change nothing. Relaxed
// order is enough because no other data depends on the number.
std::atomic<uint64_t> portableCopies{0};

// Without a commit, or with one that has no file list, no path counts as held. Paths must match
// exactly, letter case included.
bool headHoldsFile(const Commit* head, std::string_view path) {
  if (head == nullptr || !head->Files) return false;
  return std::any_of(head->Files->begin(), head->Files->end(), [&](const FileEntry& f) { return f.Path == path; });
}

base::Error tooLargeError() {
  return base::Error::New("Ableton set is larger than " + std::to_string(kMaxAbletonXMLBytes / 1048576) +
                          " MB once decompressed");
}

}  // namespace

// Accepts gzip only and turns the reader's size error into a message with the limit in megabytes;
// other errors pass through as they are.
base::Result<std::string> gunzipAbletonXML(std::string_view setBytes) {
  if (!base::isGzip(setBytes)) return base::Error::New("gzip: invalid header");
  auto xml = base::gunzip(setBytes, kMaxAbletonXMLBytes);
  if (!xml.ok()) {
    if (xml.error().is(base::kGzipTooLarge)) return tooLargeError();
    return xml.error();
  }
  if (xml->size() > kMaxAbletonXMLBytes) return tooLargeError();
  return xml;
}

// Takes a compressed set or plain XML, and the flag in the result says which it was. Plain text
// counts as XML when its first character after blanks is an opening angle bracket; it is returned
// with those blanks, so it still equals the input.
base::Result<AbletonXML> abletonXMLBytes(std::string_view setBytes) {
  if (base::isGzip(setBytes)) {
    auto xml = gunzipAbletonXML(setBytes);
    if (!xml.ok()) return xml.error();
    return AbletonXML{std::move(xml).value(), true};
  }
  std::string_view trimmed = base::trimSpace(setBytes);
  if (!trimmed.empty() && trimmed.front() == '<') return AbletonXML{std::string(setBytes), false};
  return base::Error::New("gzip: invalid header");
}

// Returns the offset of the next FileRef opening tag at or after start, or -1. A negative start
// means the beginning of the text.
int64_t nextAbletonFileRefStart(std::string_view text, int64_t start) {
  constexpr std::string_view kTag = "<FileRef";
  size_t pos = start < 0 ? 0 : static_cast<size_t>(start);
  for (;;) {
    pos = text.find(kTag, pos);
    if (pos == std::string_view::npos) return -1;
    size_t after = pos + kTag.size();
    // With nothing after the name it is not yet known whether the name goes on, so this is no
    // match. FileRefBlockRewriter::process relies on that and keeps the last bytes back until more
    // text arrives.
    if (after >= text.size()) return -1;
    if (tagNameBoundary(text[after])) return static_cast<int64_t>(pos);
    pos = after;
  }
}

// Looks backwards from the block over white space to the tag directly in front of it. Text other
// than white space in between, or a longer name such as MxPatchRefs, gives false. The text before
// the block must therefore still be there when this is called.
bool abletonDeviceFileRefBlock(std::string_view text, int64_t blockPos) {
  std::string_view before = text.substr(0, static_cast<size_t>(std::max<int64_t>(blockPos, 0)));
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t' || before.back() == '\r' ||
                             before.back() == '\n')) {
    before.remove_suffix(1);
  }
  if (before.empty() || before.back() != '>') return false;
  size_t lt = before.rfind('<');
  if (lt == std::string_view::npos) return false;
  std::string_view tag = before.substr(lt);
  for (std::string_view name : {std::string_view("<MxPatchRef"), std::string_view("<MxDPatchRef")}) {
    if (tag.substr(0, name.size()) == name && tag.size() > name.size() && tagNameBoundary(tag[name.size()])) {
      return true;
    }
  }
  return false;
}

// Makes a copy for matching only. A library-relative path may by chance be spelled like a path in
// the project, so its element is taken out before keys are looked up. If the type or the path
// element is not found in the expected spelling, the block comes back whole.
std::string withoutLibraryRelativePath(std::string_view block) {
  constexpr std::string_view kType = "<RelativePathType Value=\"";
  size_t typePos = block.find(kType);
  if (typePos == std::string_view::npos) return std::string(block);
  size_t valueStart = typePos + kType.size();
  size_t valueEnd = block.find('"', valueStart);
  // A value without a closing quote leaves the type empty, which libraryRelativeType treats as not
  // library relative.
  std::string_view type = valueEnd == std::string_view::npos ? std::string_view()
                                                              : block.substr(valueStart, valueEnd - valueStart);
  if (!libraryRelativeType(type)) return std::string(block);
  constexpr std::string_view kPath = "<RelativePath Value=\"";
  size_t pathPos = block.find(kPath);
  if (pathPos == std::string_view::npos) return std::string(block);
  size_t close = block.find("/>", pathPos + kPath.size());
  if (close == std::string_view::npos) return std::string(block);
  std::string out(block.substr(0, pathPos));
  out.append(block.substr(close + 2));
  return out;
}

// Keys must already be escaped, since they are compared with raw XML. Both quotes are part of the
// search, so the key a.wav does not match a value of Samples/a.wav. If several keys occur in the
// block, the first in map order decides.
std::string portableFileRefTarget(std::string_view block, const std::map<std::string, std::string>& escapedRewrites) {
  for (const auto& [key, target] : escapedRewrites) {
    if (block.find("Value=\"" + key + "\"") != std::string_view::npos) return target;
  }
  return "";
}

// Keeps the opening tag with its attributes and replaces everything inside. A block already in
// exactly this form comes out identical, which lets the caller see that nothing changed. The
// values 3 and 1 must stay in step with setPortableAbletonFileReference.
std::string portableAbletonFileRefBlock(std::string_view block, std::string_view target) {
  size_t gt = block.find('>');
  std::string out = gt == std::string_view::npos ? std::string("<FileRef>") : std::string(block.substr(0, gt + 1));
  out += "\n  <RelativePathType Value=\"3\" />\n  <RelativePath Value=\"";
  out += xmlAttributeValue(target);
  out += "\" />\n  <Type Value=\"1\" />\n</FileRef>";
  return out;
}

std::string xmlAttributeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune r = base::decodeRune(text);
    // A decoding failure has a size of at most one; each such byte is replaced by kRuneError. A
    // larger size means that character really is in the text, and it is copied like any other.
    if (r.rune == base::kRuneError && r.size <= 1) {
      base::appendRune(out, base::kRuneError);
      text.remove_prefix(1);
      continue;
    }
    switch (r.rune) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.append(text.substr(0, r.size)); break;
    }
    text.remove_prefix(r.size);
  }
  return out;
}

// Keys are escaped once here because they are searched for in raw XML: a & b.wav is kept as a
// &amp; b.wav. Targets stay unescaped, as portableAbletonFileRefBlock escapes them on output.
// Pairs with a blank side are dropped.
FileRefBlockRewriter::FileRefBlockRewriter(const FileRewriteMap& rewrites, Sink sink) : sink_(std::move(sink)) {
  for (const auto& [key, target] : rewrites) {
    std::string_view k = base::trimSpace(key);
    std::string_view t = base::trimSpace(target);
    if (k.empty() || t.empty()) continue;
    escaped_[xmlAttributeValue(k)] = std::string(t);
  }
}

void FileRefBlockRewriter::write(std::string_view piece) {
  // With no rewrites the pieces go straight through and nothing is buffered.
  if (escaped_.empty()) {
    if (!piece.empty()) sink_(piece);
    return;
  }
  pending_.append(piece);
  process(false);
}

// Must follow the last write, because process may still hold back the tail of the text or an open
// block. changed() keeps its answer afterwards.
void FileRefBlockRewriter::finish() {
  if (!escaped_.empty()) process(true);
  pending_.clear();
  passed_ = 0;
}

// passed_ is the offset in pending_ up to which text has been dealt with. An upTo at or before it
// does nothing, so no byte reaches the sink twice.
void FileRefBlockRewriter::passOn(size_t upTo) {
  if (upTo > passed_) sink_(std::string_view(pending_).substr(passed_, upTo - passed_));
  passed_ = std::max(passed_, upTo);
}

// Handles each complete block in the buffer, sends on the text between blocks, and keeps what
// cannot be decided yet. With atEnd set, nothing more will come, so the remainder goes out
// unchanged.
void FileRefBlockRewriter::process(bool atEnd) {
  constexpr std::string_view kTag = "<FileRef";
  constexpr std::string_view kEnd = "</FileRef>";
  for (;;) {
    const int64_t start = nextAbletonFileRefStart(pending_, static_cast<int64_t>(passed_));
    if (start < 0) {
      // A tag that begins in the last few bytes is decided by the bytes still to come.
      passOn(atEnd ? pending_.size() : pending_.size() - std::min(pending_.size(), kTag.size()));
      break;
    }
    size_t end = pending_.find(kEnd, static_cast<size_t>(start));
    if (end == std::string::npos) {
      // An open block stays in the buffer from its first byte until its end tag arrives, so a
      // block cut across pieces is still matched as a whole.
      passOn(atEnd ? pending_.size() : static_cast<size_t>(start));
      break;
    }
    end += kEnd.size();
    passOn(static_cast<size_t>(start));
    std::string_view block(pending_.data() + start, end - static_cast<size_t>(start));
    std::string target = abletonDeviceFileRefBlock(pending_, start)
                             ? portableFileRefTarget(withoutLibraryRelativePath(block), escaped_)
                             : portableFileRefTarget(block, escaped_);
    if (!target.empty()) {
      std::string replaced = portableAbletonFileRefBlock(block, target);
      if (replaced != block) {
        // Set before the sink is called, after the text in front of the block has gone out: the
        // sink in portableAbletonSetBytes reads changed() to know that this piece is the first one
        // that differs.
        changed_ = true;
        sink_(replaced);
        // Moves past the old block without passOn, which would send the old text as well.
        passed_ = end;
        continue;
      }
    }
    passOn(end);
  }
  // Keep the passed-on text from its last tag on: whether a block sits in a device is read from
  // the tag before it.
  const size_t lastTag = passed_ == 0 ? std::string::npos : pending_.rfind('<', passed_ - 1);
  if (lastTag != std::string::npos && lastTag > 0) {
    pending_.erase(0, lastTag);
    passed_ -= lastTag;
  }
}

// Rewrites a text held whole in memory; when no block changed, the input is returned.
std::string rewriteAbletonFileRefBlocks(const std::string& xml, const FileRewriteMap& rewrites) {
  std::string out;
  FileRefBlockRewriter rewriter(rewrites, [&](std::string_view piece) { out.append(piece); });
  rewriter.write(xml);
  rewriter.finish();
  return rewriter.changed() ? out : xml;
}

// Returns the set in the form it came in, compressed or plain, and the flag says whether the bytes
// differ from the input. When no reference changed, the original bytes are returned, so their hash
// stays the same.
base::Result<PortableSetBytes> portableAbletonSetBytes(const std::string& setBytes, const FileRewriteMap& rewrites) {
  portableCopies.fetch_add(1, std::memory_order_relaxed);
  if (!base::isGzip(setBytes)) {
    auto xml = abletonXMLBytes(setBytes);
    if (!xml.ok()) return xml.error();
    std::string rewritten = rewriteAbletonFileRefBlocks(xml->xml, rewrites);
    if (rewritten == xml->xml) return PortableSetBytes{setBytes, false};
    return PortableSetBytes{std::move(rewritten), true};
  }
  // Streamed from the compressed set into the compressed copy: a large set's text is never held
  // whole, nor twice. Until a block changes, the text is only counted; at the first change the
  // copy starts with that many bytes read again.
  auto tooLarge = [](const base::Error& err) { return err.is(base::kGzipTooLarge) ? tooLargeError() : err; };
  base::GzipWriter copy(daw::SetGzipOptions());
  base::Error failed;
  uint64_t unchanged = 0;
  bool copying = false;
  // Decompresses the set a second time from the start and writes its first unchanged bytes to the
  // copy. With a first change at byte 1,000,000 and full reads, that is 15 chunks of 65,536 bytes
  // and a last one of 16,960.
  auto startCopy = [&]() -> base::Error {
    base::GzipReader again(base::bytesSource(setBytes), kMaxAbletonXMLBytes);
    std::string chunk(1 << 16, '\0');
    for (uint64_t left = unchanged; left > 0;) {
      auto n = again.read(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
      if (!n.ok()) return n.error();
      // A read of zero bytes before the count is used up would otherwise keep this loop running
      // forever.
      if (*n == 0) return base::Error::New("gzip: set ended early when read again");
      if (base::Error err = copy.write(std::string_view(chunk.data(), *n))) return err;
      left -= *n;
    }
    return {};
  };
  // The sink has to ask the rewriter whether it has changed anything, but is created before it.
  // The pointer is filled in before the first write, which is the earliest the sink can run.
  const FileRefBlockRewriter* rewriting = nullptr;
  FileRefBlockRewriter rewriter(rewrites, [&](std::string_view piece) {
    // The sink cannot return an error, so the first one is kept here, later pieces are ignored,
    // and the read loop checks it after each write.
    if (failed) return;
    if (!copying && !rewriting->changed()) {
      unchanged += piece.size();
      return;
    }
    if (!copying) {
      copying = true;
      // The unchanged beginning has to be in the copy before the piece that differs is written
      // after it.
      if ((failed = startCopy())) return;
    }
    failed = copy.write(piece);
  });
  rewriting = &rewriter;
  base::GzipReader reader(base::bytesSource(setBytes), kMaxAbletonXMLBytes);
  std::string chunk(1 << 16, '\0');
  for (;;) {
    auto n = reader.read(chunk.data(), chunk.size());
    if (!n.ok()) return tooLarge(n.error());
    if (*n == 0) break;
    rewriter.write(std::string_view(chunk.data(), *n));
    if (failed) return tooLarge(failed);
  }
  // Sends out the text still held back, which can fail as well, so the error is checked again
  // before the copy is closed.
  rewriter.finish();
  if (failed) return tooLarge(failed);
  if (!rewriter.changed()) return PortableSetBytes{setBytes, false};
  auto gz = copy.finish();
  if (!gz.ok()) return gz.error();
  return PortableSetBytes{std::move(gz).value(), true};
}

uint64_t portableSetCopies() { return portableCopies.load(std::memory_order_relaxed); }

// Fills scanned.fileRewrites and applies the same rewrites to the manifests, so the model agrees
// with the set text that will be written from these maps.
void collectProjectLocalAbletonFileRefRewrites(const std::string& projectFolder, scannedProject& scanned) {
  for (auto& [path, model] : scanned.manifests) {
    auto rewrites = projectLocalAbletonFileRefRewrite(projectFolder, &model);
    if (!rewrites) continue;
    FileRewriteMap& map = scanned.fileRewrites[path];
    for (const auto& [key, target] : *rewrites) map[key] = target;
    // Comes last because it clears the old paths from the model, and those are the keys of the
    // map.
    rewriteAbletonManifestFileRefs(&model, *rewrites);
  }
}

// Replaces the scanned content of each affected set by its portable copy while keeping the saved
// bytes as the original. An error ends the loop at once; entries of sets handled before it stay
// updated.
base::Error normalizePortableProjectFiles(const std::string& projectFolder, scannedProject* scanned, bool storing,
                                          const Commit* head) {
  if (scanned == nullptr || scanned->fileRewrites.empty()) return {};
  for (const auto& [setPath, rewrites] : scanned->fileRewrites) {
    // A set whose path is already in head is left as it was saved.
    if (!hasAlsExtension(setPath) || rewrites.empty() || headHoldsFile(head, setPath)) continue;
    std::string blob;
    for (const FileEntry& f : scanned->files) {
      if (f.Path == setPath) {
        blob = f.Blob;
        break;
      }
    }
    auto bytes = abletonSetBytesCached(base::joinPath(projectFolder, setPath), projectFolder, blob);
    if (!bytes.ok()) return bytes.error();
    auto portable = portableAbletonSetBytes(*bytes, rewrites);
    if (!portable.ok()) {
      return base::Error::Wrap("normalize portable Ableton set " + setPath + ": " + portable.error().message(),
                               portable.error());
    }
    if (!portable->changed) continue;
    auto portableID = hashBytesAndMaybeStore(projectFolder, portable->bytes, storing);
    if (!portableID.ok()) return portableID.error();
    // Hashes the bytes that were really rewritten and compares them with the scan's blob. A
    // difference means the set was saved in between, and the error comes before any entry of this
    // set is touched.
    auto savedID = hashBytesAndMaybeStore(projectFolder, *bytes, storing);
    if (!savedID.ok()) return savedID.error();
    if (*savedID != blob) {
      return base::Error::New("Ableton set changed during checkpoint: " + setPath + "; save and try again");
    }
    updateFileEntryBlob(scanned->files, setPath, *portableID, static_cast<int64_t>(portable->bytes.size()));
    for (AbletonSetEntry& s : scanned->abletonSets) {
      if (s.Path != setPath) continue;
      // The set's entry keeps both identities: Blob names the portable copy, OriginalBlob and
      // OriginalSize the set as it was saved.
      s.Blob = *portableID;
      s.OriginalBlob = *savedID;
      s.OriginalSize = static_cast<int64_t>(bytes->size());
      break;
    }
    for (ProjectDocumentEntry& d : scanned->projectDocuments) {
      if (d.Path != setPath) continue;
      d.Blob = *portableID;
      break;
    }
  }
  return {};
}

// Maps the old paths of every reference that has a target in the project. Returns nullopt when
// there is no model or nothing to rewrite.
std::optional<FileRewriteMap> projectLocalAbletonFileRefRewrite(const std::string& projectFolder,
                                                                const ableton::Manifest* model) {
  if (model == nullptr) return std::nullopt;
  FileRewriteMap map;
  auto consider = [&](const ableton::FileReference& ref) {
    std::string target = projectLocalFileRefTarget(projectFolder, ref);
    if (target.empty()) return;
    // All three spellings lead to the same target, since the set's XML may hold the file under any
    // of them.
    addAbletonFileRefRewrite(map, ref.ProjectPath, target);
    addAbletonFileRefRewrite(map, ref.RelativePath, target);
    addAbletonFileRefRewrite(map, ref.Path, target);
  };
  for (const ableton::FileReference& ref : model->FileReferences) consider(ref);
  for (const ableton::ArrangementClip& clip : model->ArrangementClips) consider(clip.SampleReference);
  // Device references are scoped first, so a library-relative path is neither looked up in the
  // project nor used as a key.
  for (const ableton::FileReference& ref : model->DeviceFileReferences) consider(projectScopedDeviceFileRef(ref));
  if (map.empty()) return std::nullopt;
  return map;
}

// Tries three things in order: a file at the reference's own path inside the project, then a file
// outside it, which means no rewrite, and last a collected copy. An empty result means the
// reference stays as it is.
std::string projectLocalFileRefTarget(const std::string& projectFolder, const ableton::FileReference& ref) {
  for (const std::string* candidate : {&ref.ProjectPath, &ref.RelativePath}) {
    std::string clean = cleanProjectRelativePath(*candidate);
    if (clean.empty()) continue;
    auto info = statPath(base::joinPath(projectFolder, clean));
    if (info.ok() && !info->isDir()) return clean;
  }
  // A file that still exists outside the project keeps the set pointing at it.
  if (existingExternalFileRefSource(projectFolder, ref)) return "";
  return collectedMediaFileRefTarget(projectFolder, ref);
}

// Relative paths start from the project folder, so ../Shared/kick.wav is looked for beside the
// project. Paths that end up inside the project are skipped, as are folders.
bool existingExternalFileRefSource(const std::string& projectFolder, const ableton::FileReference& ref) {
  for (const std::string* candidate : {&ref.Path, &ref.RelativePath}) {
    std::string_view text = base::trimSpace(*candidate);
    if (text.empty()) continue;
    auto abs = base::absPath(base::isAbsPath(text) ? std::string(text) : base::joinPath(projectFolder, text));
    if (!abs.ok() || pathWithin(projectFolder, *abs)) continue;
    auto info = statPath(*abs);
    if (info.ok() && !info->isDir()) return true;
  }
  return false;
}

// Takes the name from the first path that has one. The results . and / are no file names, so the
// next path is tried.
std::string fileRefOriginalName(const ableton::FileReference& ref) {
  for (const std::string* candidate : {&ref.ProjectPath, &ref.RelativePath, &ref.Path, &ref.SourceHint}) {
    std::string_view text = base::trimSpace(*candidate);
    if (text.empty()) continue;
    std::string base = base::baseName(text);
    if (base == "." || base == "/") continue;
    return base;
  }
  return "";
}

std::pair<std::string, bool> collectedMediaOriginalFilename(std::string_view name) {
  std::string trimmed(base::trimSpace(name));
  if (trimmed.size() > 13 && trimmed[12] == '-') {
    std::string_view prefix = std::string_view(trimmed).substr(0, 12);
    bool lowerHex = std::all_of(prefix.begin(), prefix.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    std::string rest(base::trimSpace(std::string_view(trimmed).substr(13)));
    if (lowerHex && !rest.empty()) return {rest, true};
  }
  return {trimmed, false};
}

// Looks in Samples/Collected for the one file whose name, without its hex prefix, equals the
// reference's cleaned file name. A file stored without a prefix can match as well.
std::string collectedMediaFileRefTarget(const std::string& projectFolder, const ableton::FileReference& ref) {
  std::string wanted = daw::SafeFileStem(fileRefOriginalName(ref));
  if (wanted.empty()) return "";
  std::string folder = base::joinPath(projectFolder, "Samples/Collected");
  // A folder that cannot be read to its end could hide a second file of the name: no target.
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(folder, EntryDetail::kStatus);
  if (!entries.ok()) return "";
  std::string found;
  int matches = 0;
  for (const ListedEntry& entry : *entries) {
    if (!entry.info.valid || entry.isDir) continue;
    if (collectedMediaOriginalFilename(entry.name).first != wanted) continue;
    ++matches;
    found = entry.name;
  }
  // Two bundled files with this name: guessing could point the set at the wrong sample.
  if (matches != 1) return "";
  return "Samples/Collected/" + found;
}

// Returns a path that stays below the project folder, or an empty string for blank and absolute
// paths, the folder itself and paths that climb out. A name such as ..kick.wav is kept, because
// only a leading ../ leads outside.
std::string cleanProjectRelativePath(std::string_view path) {
  std::string_view p = base::trimSpace(path);
  while (p.substr(0, 2) == "./") p.remove_prefix(2);
  if (p.empty() || p.front() == '/' || p == ".") return "";
  std::string clean = base::cleanPath(p);
  if (clean == "." || clean == ".." || clean.rfind("../", 0) == 0) return "";
  return clean;
}

// Ignores pairs with a blank side; a key added twice keeps the later target.
void addAbletonFileRefRewrite(FileRewriteMap& rewrites, std::string_view key, std::string_view target) {
  std::string_view k = base::trimSpace(key);
  std::string_view t = base::trimSpace(target);
  if (k.empty() || t.empty()) return;
  rewrites[std::string(k)] = std::string(t);
}

void rewriteAbletonManifestFileRefs(ableton::Manifest* model, const FileRewriteMap& rewrites) {
  if (model == nullptr || rewrites.empty()) return;
  for (ableton::FileReference& ref : model->FileReferences) rewriteAbletonFileReference(ref, rewrites);
  for (ableton::ArrangementClip& clip : model->ArrangementClips) rewriteAbletonFileReference(clip.SampleReference, rewrites);
  for (ableton::FileReference& ref : model->DeviceFileReferences) {
    ableton::FileReference scoped = projectScopedDeviceFileRef(ref);
    // The scoped copy replaces the reference only after a rewrite. Without one the reference keeps
    // its library path, which scoping had removed.
    if (rewriteAbletonFileReference(scoped, rewrites)) ref = scoped;
  }
}

ableton::FileReference projectScopedDeviceFileRef(const ableton::FileReference& ref) {
  ableton::FileReference out = ref;
  if (!ref.LibraryRelative()) return out;
  // Must be compared before RelativePath is cleared. A ProjectPath equal to it is the same library
  // path, so it must not match a project file either; a different one is kept.
  if (out.ProjectPath == out.RelativePath) out.ProjectPath.clear();
  out.RelativePath.clear();
  return out;
}

// Looks the paths up in a fixed order and stops at the first hit; the return value tells the
// caller whether ref was changed.
bool rewriteAbletonFileReference(ableton::FileReference& ref, const FileRewriteMap& rewrites) {
  for (const std::string* key : {&ref.ProjectPath, &ref.RelativePath, &ref.Path}) {
    if (key->empty()) continue;
    auto it = rewrites.find(*key);
    if (it == rewrites.end()) continue;
    std::string target = it->second;
    setPortableAbletonFileReference(ref, target);
    return true;
  }
  return false;
}

// Leaves the reference as it would read from the block portableAbletonFileRefBlock writes: type,
// relative path and relative type are set, and what that block no longer contains is cleared.
void setPortableAbletonFileReference(ableton::FileReference& ref, const std::string& target) {
  ref.RelativePathType = "3";
  ref.RelativePath = target;
  ref.ProjectPath = target;
  ref.Type = "1";
  ref.Path.clear();
  ref.LivePackName.clear();
  ref.LivePackID.clear();
  ref.SourceHint.clear();
}

// Updates the first entry with this path and does nothing if there is none. The size must be that
// of the new blob, not of the file on disk.
void updateFileEntryBlob(std::vector<FileEntry>& files, const std::string& path, const std::string& blob,
                         int64_t size) {
  for (FileEntry& f : files) {
    if (f.Path != path) continue;
    f.Blob = blob;
    f.Size = size;
    f.Kind = detectKind(path);
    return;
  }
}

}  // namespace store
