#include "internal/store/scan/plugin_state.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "internal/ableton/xml_stream.h"
#include "internal/base/gzip.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/scan/project_scan.h"

namespace store {

namespace {

constexpr std::string_view kOpenTag = "<ProcessorState>";
constexpr std::string_view kCloseTag = "</ProcessorState>";
constexpr std::string_view kStateElement = "<CorvalenState";
constexpr std::string_view kBinaryMagic = "VC2!";
constexpr size_t kBinaryHeaderSize = 8;  // magic and the XML's byte length
constexpr size_t kHexLineLength = 96;

bool isASCIISpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// The white space in front of the version attribute: a regular expression's \s.
bool isPatternSpace(char c) { return isASCIISpace(c) || c == '\f'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes hex text; false when it has an odd length or a byte that is no hex digit.
bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool hasSetExtension(std::string_view name) {
  return name.size() >= 4 && base::equalFold(name.substr(name.size() - 4), ".als");
}

uint32_t readLittleEndian32(std::string_view bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

void writeLittleEndian32(std::string& bytes, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The end of the state element's start tag (just past its ">"), skipping quoted attribute
// values; npos when the tag never closes.
size_t startTagEnd(std::string_view blob, size_t elementStart) {
  char quote = 0;
  for (size_t i = elementStart; i < blob.size(); ++i) {
    const char c = blob[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The folder a state element names: its "projectFolder" with the entities decoded (the plug-in
// escapes what it writes its own way); nothing when the element has no such attribute or does
// not read as XML.
std::optional<std::string> namedProjectFolder(std::string_view element) {
  class ElementSource final : public ableton::ByteSource {
   public:
    explicit ElementSource(std::string_view text) : rest_(text) {}
    base::Result<size_t> read(char* buffer, size_t capacity) override {
      const size_t n = std::min(capacity, rest_.size());
      std::memcpy(buffer, rest_.data(), n);
      rest_.remove_prefix(n);
      return n;
    }

   private:
    std::string_view rest_;
  };
  class FolderAttribute final : public ableton::XmlHandler {
   public:
    void startElement(std::string_view, const ableton::XmlAttributes& attributes) override {
      for (const ableton::XmlAttribute& a : attributes) {
        if (a.name == "projectFolder" && !folder) folder = std::string(a.value);
      }
    }
    void endElement(std::string_view) override {}
    void characters(std::string_view) override {}
    std::optional<std::string> folder;
  };
  ElementSource source(element);
  FolderAttribute handler;
  if (ableton::readXml(source, handler, 1)) return std::nullopt;
  return handler.folder;
}

// The walk of one folder; entries in name order. rel is the folder relative to the root.
void updateSetsIn(const std::string& root, const std::string& realRoot, const std::string& dir,
                  const std::string& rel, base::Error& remembered) {
  // Kinds from the listing: the samples beside the sets are never looked at one by one.
  base::Result<std::vector<ListedEntry>> entries = sortedDirectoryEntries(dir, EntryDetail::kKind);
  if (!entries.ok()) return;  // a folder that cannot be read is skipped
  for (const ListedEntry& entry : *entries) {
    const std::string& name = entry.name;
    const std::string path = base::joinPath(dir, name);
    const std::string entryRel = rel.empty() ? name : rel + "/" + name;
    if (entry.isDir) {
      if (shouldIgnore(entryRel)) continue;
      updateSetsIn(root, realRoot, path, entryRel, remembered);
      continue;
    }
    if (!hasSetExtension(name)) continue;
    base::Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) continue;
    // A linked set is rewritten at its target, but only when that target belongs to this
    // folder: a link to another project's set must not make this folder rewrite it.
    if (info->isSymlink()) {
      const std::string target = resolveExistingAncestors(path);
      base::Result<FileInfo> targetInfo = statPath(target);
      if (!targetInfo.ok() || !targetInfo->isRegular() || !pathInside(target, realRoot)) continue;
    }
    base::Result<bool> updated = updatePelmoPluginStateInSet(path, root);
    if (!updated.ok()) {
      remembered = updated.error();
      return;  // the rest of this folder is skipped; other folders are still walked
    }
  }
}

}  // namespace

std::string escapeXMLAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool pelmoStateSchemaSupported(std::string_view element) {
  constexpr std::string_view kAttribute = "schemaVersion=\"";
  for (size_t at = element.find(kAttribute); at != std::string_view::npos;
       at = element.find(kAttribute, at + 1)) {
    if (at == 0 || !isPatternSpace(element[at - 1])) continue;
    const size_t valueStart = at + kAttribute.size();
    const size_t valueEnd = element.find('"', valueStart);
    if (valueEnd == std::string_view::npos) continue;
    std::string_view digits = element.substr(valueStart, valueEnd - valueStart);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    return negative || magnitude <= 1;
  }
  return true;  // no version attribute: the first version
}

std::string formatProcessorStateHex(std::string_view oldContent, std::string_view blob) {
  const size_t lastLineFeed = oldContent.rfind('\n');
  const std::string closingIndent =
      lastLineFeed == std::string_view::npos ? std::string("\t") : std::string(oldContent.substr(lastLineFeed + 1));
  const std::string lineIndent = closingIndent + "\t";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(blob.size() * 2);
  for (char c : blob) {
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  std::string out = "\n";
  for (size_t at = 0; at < hex.size(); at += kHexLineLength) {
    out += lineIndent;
    out.append(hex, at, kHexLineLength);
    out += '\n';
  }
  out += closingIndent;
  return out;
}

base::Result<RewrittenBytes> updatedPelmoStateBytes(std::string_view blob, const std::string& folder) {
  const size_t elementStart = blob.find(kStateElement);
  if (elementStart == std::string_view::npos) return RewrittenBytes{std::string(blob), false};
  const size_t declaration = blob.substr(0, elementStart).rfind("<?xml");
  const size_t replaceStart = declaration == std::string_view::npos ? elementStart : declaration;
  // The element must close its own start tag with "/>". Taking the first "/>" anywhere after it
  // would, for an element with children, cut the state off at a child and leave its closing tag
  // behind.
  const size_t tagEnd = startTagEnd(blob, elementStart);
  if (tagEnd == std::string_view::npos || tagEnd < elementStart + 2 || blob[tagEnd - 2] != '/') {
    return base::Error::New("Pelmo plugin state is not self-closing");
  }
  const std::string_view element = blob.substr(elementStart, tagEnd - elementStart);
  if (!pelmoStateSchemaSupported(element)) return RewrittenBytes{std::string(blob), false};
  // A state that already names the folder (as Live saved it) stays as it is: a rewrite would
  // change the set's bytes, and with them its status, for nothing.
  if (namedProjectFolder(element) == folder) return RewrittenBytes{std::string(blob), false};
  const std::string replacement = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <CorvalenState schemaVersion=\"1\"" +
                                  std::string(" projectFolder=\"") + escapeXMLAttribute(folder) + "\"/>";
  std::string out;
  out.reserve(blob.size() + replacement.size());
  out.append(blob.substr(0, replaceStart));
  out += replacement;
  out.append(blob.substr(tagEnd));
  // The binary form counts the XML's bytes in its header. Whenever the replaced part lies inside
  // that XML (not only when the XML starts right after the header), the count moves with it.
  if (blob.size() >= kBinaryHeaderSize && blob.substr(0, kBinaryMagic.size()) == kBinaryMagic &&
      replaceStart >= kBinaryHeaderSize) {
    const uint64_t oldLength = readLittleEndian32(blob, kBinaryMagic.size());
    if (tagEnd <= kBinaryHeaderSize + oldLength) {
      const uint64_t newLength = oldLength - (tagEnd - replaceStart) + replacement.size();
      if (newLength <= UINT32_MAX) writeLittleEndian32(out, kBinaryMagic.size(), static_cast<uint32_t>(newLength));
    }
  }
  return RewrittenBytes{std::move(out), true};
}

base::Result<RewrittenBytes> updatedProcessorStateContent(std::string_view content, const std::string& folder) {
  std::string hex;
  hex.reserve(content.size());
  for (char c : content) {
    if (!isASCIISpace(c)) hex.push_back(c);
  }
  std::string blob;
  if (hex.empty() || !decodeHex(hex, blob)) return RewrittenBytes{std::string(content), false};
  base::Result<RewrittenBytes> rewritten = updatedPelmoStateBytes(blob, folder);
  if (!rewritten.ok()) return rewritten.error();
  if (!rewritten->changed) return RewrittenBytes{std::string(content), false};
  return RewrittenBytes{formatProcessorStateHex(content, rewritten->bytes), true};
}

base::Result<RewrittenBytes> updatePelmoProcessorStates(std::string_view xml, const std::string& folder) {
  std::string out;
  bool changed = false;
  size_t at = 0;
  for (;;) {
    const size_t open = xml.find(kOpenTag, at);
    const size_t contentStart = open == std::string_view::npos ? open : open + kOpenTag.size();
    const size_t close = open == std::string_view::npos ? open : xml.find(kCloseTag, contentStart);
    if (close == std::string_view::npos) {
      out.append(xml.substr(at));
      break;
    }
    out.append(xml.substr(at, contentStart - at));
    base::Result<RewrittenBytes> block = updatedProcessorStateContent(xml.substr(contentStart, close - contentStart), folder);
    if (!block.ok()) return block.error();
    out += block->bytes;
    changed = changed || block->changed;
    at = close;
  }
  // Unchanged blocks were copied as they were, so out is the input when nothing changed.
  return RewrittenBytes{std::move(out), changed};
}

base::Result<bool> updatePelmoPluginStateInSet(const std::string& setPath, const std::string& folder) {
  base::Result<std::string> bytes = readFileBytes(setPath, kSetFileMaxBytes);
  if (!bytes.ok()) return bytes.error();
  base::Result<std::string> xml = gunzipAbletonXML(*bytes);
  if (!xml.ok()) return false;  // a plain XML set, or one past the size limit, is left alone
  base::Result<RewrittenBytes> rewritten = updatePelmoProcessorStates(*xml, folder);
  if (!rewritten.ok()) return rewritten.error();
  if (!rewritten->changed) return false;
  base::Result<std::string> compressed = base::gzipBytes(rewritten->bytes);
  if (!compressed.ok()) return compressed.error();
  // The set may be a link: the file it leads to is replaced, so the link stays a link.
  const std::string target = resolveExistingAncestors(setPath);
  base::Result<FileInfo> info = statPath(target);
  if (!info.ok()) return info.error();
  if (base::Error err = writeFileAtomically(target, *compressed, info->mode & 0777)) return err;
  return true;
}

base::Error UpdatePelmoPluginStateProjectFolder(const std::string& folder) {
  base::Result<std::string> root = absDir(folder);
  if (!root.ok()) return root.error();
  base::Error remembered;
  updateSetsIn(*root, resolveExistingAncestors(*root), *root, "", remembered);
  return remembered;
}

}  // namespace store
