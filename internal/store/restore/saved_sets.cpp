/*
 * Builds the bytes of a restored Ableton set and creates files that must be new.
 * ensureSavedSetObjects resolves the as-saved objects under a cancellable context;
 * restoredAbletonSetBytes later takes them through savedAbletonSetBytes, which decodes both stored
 * copies and has relocateSavedFileRefs merge them. A second path, relocatedAbletonSetBytes, moves
 * references by a table of rewrites and needs no second copy. Both paths cut the text with
 * splitAbletonFileRefBlocks and edit single blocks with relocatedFileRefBlock, so text outside the
 * blocks is carried over untouched.
 */
#include "internal/store/restore/saved_sets.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/document.h"
#include "internal/daw/gzip_bytes.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/cloud/cloud_resolver.h"

namespace store {

namespace {

constexpr std::string_view kFileRefEnd = "</FileRef>";

// Decodes the HTML character references of an attribute value (named and numeric).
std::string decodeCharacterReferences(std::string_view text) {
  // The five entities XML predefines. A reference by any other name is not decoded and stays in
  // the text as written.
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    size_t semi = text.find(';', i);
    // With the semicolon more than 12 characters past the ampersand, the ampersand counts as plain
    // text. In "&#x41;" the distance is 5, the digits are "41", and the code becomes 4 * 16 + 1 =
    // 65, the letter A.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(text[i++]);
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      char32_t code = 0;
      bool good = !digits.empty();
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
        // Testing the range before the multiplication keeps a long run of digits from wrapping
        // around: the largest code let through, 0x10FFFF, grows to at most 0x10FFFFF, which fits.
        // The test after the loop then rejects a last digit that went too far.
        if (d < 0 || code > 0x10FFFF) {
          good = false;
          break;
        }
        code = code * base + static_cast<char32_t>(d);
      }
      if (good && code <= 0x10FFFF) {
        base::appendRune(out, code);
        i = semi + 1;
        continue;
      }
    } else if (auto it = kNamed.find(name); it != kNamed.end()) {
      out.append(it->second);
      i = semi + 1;
      continue;
    }
    // Nothing was decoded, so only the ampersand is copied and the scan resumes right after it:
    // "&foo;" comes out unchanged and "&&amp;" gives "&&". Decoded output is not scanned again, so
    // "&amp;lt;" yields "&lt;" and not "<".
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

void restoreNotice(const std::string& line) {
  // Paths and messages in a notice come from records and file names: a control character in one
  // must not forge a line of its own on the terminal.
  std::string text = base::escapeControls(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  fputs(text.c_str(), stderr);
}

base::Error ensureSavedSetObjects(const Context& ctx, const std::string& projectFolder, const Commit& commit) {
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) {
      if (set.OriginalBlob.empty()) continue;
      base::Result<std::string> found = ResolveCloudObject(ctx, projectFolder, set.OriginalBlob);
      if (found.ok()) continue;
      // A failed lookup may just be the cancellation showing through. Asking the context first
      // keeps a cancelled restore from printing a misleading notice for the set.
      if (base::Error cancelled = ctx.err()) return cancelled;
      restoreNotice("Pelmo will restore " + set.Path +
                    " from its stored set: the set as it was saved is unavailable: " + found.error().message());
    }
  }
  // Catches a cancellation that came after the last failed lookup, or while each lookup succeeded.
  return ctx.err();
}

// An entry without an OriginalBlob has no separate as-saved copy, so it returns nothing and prints
// no notice. Each failure in savedAbletonSetBytes becomes a notice and the same empty result,
// which makes the caller write the stored copy.
std::optional<std::string> restoredAbletonSetBytes(const std::string& projectFolder, const AbletonSetEntry& set) {
  if (set.OriginalBlob.empty()) return std::nullopt;
  base::Result<std::string> bytes = savedAbletonSetBytes(projectFolder, set);
  if (!bytes.ok()) {
    restoreNotice("Pelmo restored " + set.Path + " from its stored set: " + bytes.error().message());
    return std::nullopt;
  }
  return std::move(bytes).value();
}

// Both objects are needed: the as-saved one supplies the content, the stored one tells where each
// reference must point. An error from any step is returned and no partly relocated bytes are.
base::Result<std::string> savedAbletonSetBytes(const std::string& projectFolder, const AbletonSetEntry& set) {
  base::Result<std::string> savedPath = verifiedObjectPath(projectFolder, set.OriginalBlob);
  if (!savedPath.ok()) {
    return base::Error::Wrap("the set as it was saved is unavailable: " + savedPath.error().message(),
                             savedPath.error());
  }
  base::Result<std::string> storedPath = verifiedObjectPath(projectFolder, set.Blob);
  if (!storedPath.ok()) return storedPath.error();
  base::Result<std::string> savedBytes = readFileBytes(*savedPath, kSetFileMaxBytes);
  if (!savedBytes.ok()) return savedBytes.error();
  base::Result<std::string> storedBytes = readFileBytes(*storedPath, kSetFileMaxBytes);
  if (!storedBytes.ok()) return storedBytes.error();
  base::Result<AbletonXML> saved = abletonXMLBytes(*savedBytes);
  if (!saved.ok()) {
    return base::Error::Wrap("read the set as it was saved: " + saved.error().message(), saved.error());
  }
  base::Result<AbletonXML> stored = abletonXMLBytes(*storedBytes);
  if (!stored.ok()) return base::Error::Wrap("read the stored set: " + stored.error().message(), stored.error());
  base::Result<std::string> relocated = relocateSavedFileRefs(saved->xml, stored->xml);
  if (!relocated.ok()) return relocated.error();
  // With nothing moved, the original file bytes are returned instead of a fresh compression,
  // because gzip output for the same text can differ from what was saved.
  if (*relocated == saved->xml) return std::move(savedBytes).value();
  // The result keeps the container of the as-saved file: compressed input is compressed again,
  // plain XML stays plain.
  if (saved->compressed) return daw::GzipBytes(*relocated);
  return std::move(relocated).value();
}

// Gaps and blocks alternate, starting and ending with a gap, so joining them in order gives back
// the text. For "a<FileRef></FileRef>b" the gaps are "a" and "b" and the block is the 19
// characters between. The pieces are views into the text, which must outlive the result.
SplitFileRefs splitAbletonFileRefBlocks(std::string_view text) {
  SplitFileRefs split;
  size_t pos = 0;
  for (;;) {
    int64_t start = nextAbletonFileRefStart(text, static_cast<int64_t>(pos));
    if (start < 0) break;
    size_t end = text.find(kFileRefEnd, static_cast<size_t>(start));
    // A block that is never closed ends the search; it and all that follows go into the last gap.
    if (end == std::string_view::npos) break;
    end += kFileRefEnd.size();
    split.gaps.push_back(text.substr(pos, static_cast<size_t>(start) - pos));
    split.blocks.push_back(text.substr(static_cast<size_t>(start), end - static_cast<size_t>(start)));
    pos = end;
  }
  split.gaps.push_back(text.substr(pos));
  return split;
}

// Succeeds only when the element occurs exactly once in this spelling, so that an edit can't hit
// the wrong one of two. The bounds enclose the raw value without its quotes: for name "Path" in
// the block <Path Value="ab" /> they are 13 and 15.
std::optional<ValueBounds> fileRefElementValueBounds(std::string_view block, std::string_view name) {
  // The opening bracket and the space after the name keep "Path" from matching RelativePath, and
  // "RelativePath" from matching RelativePathType.
  const std::string needle = "<" + std::string(name) + " Value=\"";
  size_t first = block.find(needle);
  if (first == std::string_view::npos) return std::nullopt;
  if (block.find(needle, first + 1) != std::string_view::npos) return std::nullopt;
  size_t start = first + needle.size();
  size_t end = block.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return ValueBounds{start, end};
}

std::optional<std::string> fileRefElementValue(std::string_view block, std::string_view name) {
  std::optional<ValueBounds> bounds = fileRefElementValueBounds(block, name);
  if (!bounds) return std::nullopt;
  return std::string(block.substr(bounds->start, bounds->end - bounds->start));
}

// Inserts the value as given, so the caller must have escaped it for an XML attribute. The rest of
// the block keeps its bytes.
std::optional<std::string> setFileRefElementValue(std::string_view block, std::string_view name,
                                                  std::string_view value) {
  std::optional<ValueBounds> bounds = fileRefElementValueBounds(block, name);
  if (!bounds) return std::nullopt;
  std::string out(block.substr(0, bounds->start));
  out.append(value);
  out.append(block.substr(bounds->end));
  return out;
}

// Returns the target decoded, because the functions that take a target escape it themselves;
// passing on the raw value would turn "&amp;" into "&amp;amp;".
std::optional<std::string> portableFileRefBlockTarget(std::string_view block) {
  std::optional<std::string> value = fileRefElementValue(block, "RelativePath");
  if (!value || value->empty()) return std::nullopt;
  return decodeCharacterReferences(*value);
}

// Gives nothing unless all three elements can be set, so the result is never half relocated;
// callers then fall back to the portable block. Path is emptied because it would otherwise still
// name the old location.
std::optional<std::string> relocatedFileRefBlock(std::string_view block, std::string_view target) {
  // A block that spells its path as nested elements has no single value to replace.
  if (block.find("<RelativePathElement") != std::string_view::npos) return std::nullopt;
  std::optional<std::string> out = setFileRefElementValue(block, "RelativePathType", "3");
  if (out) out = setFileRefElementValue(*out, "RelativePath", xmlAttributeValue(target));
  if (out) out = setFileRefElementValue(*out, "Path", "");
  return out;
}

// Accepts the stored text only as proof of a pure relocation: the number of references and each
// gap must match, and a changed block must be exactly what portableAbletonFileRefBlock makes of
// the saved one. Otherwise the two copies may differ in content, and merging them could bring back
// the wrong set.
base::Result<std::string> relocateSavedFileRefs(std::string_view savedText, std::string_view storedText) {
  SplitFileRefs saved = splitAbletonFileRefBlocks(savedText);
  SplitFileRefs stored = splitAbletonFileRefBlocks(storedText);
  if (saved.blocks.size() != stored.blocks.size()) {
    return base::Error::New("the saved set has " + std::to_string(saved.blocks.size()) +
                            " file references and the stored set " + std::to_string(stored.blocks.size()));
  }
  std::string out;
  out.reserve(savedText.size());
  for (size_t i = 0; i < saved.blocks.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (saved.gaps[i] != stored.gaps[i]) {
      return base::Error::New("the saved and stored sets differ outside file reference " + n);
    }
    out.append(saved.gaps[i]);
    if (saved.blocks[i] == stored.blocks[i]) {
      out.append(saved.blocks[i]);
      continue;
    }
    std::optional<std::string> target = portableFileRefBlockTarget(stored.blocks[i]);
    // The portable form is rebuilt from the saved block and compared whole, so a difference in any
    // other element of the block is refused too.
    if (!target || portableAbletonFileRefBlock(saved.blocks[i], *target) != stored.blocks[i]) {
      return base::Error::New("file reference " + n + " of the stored set is not a relocation of the saved one");
    }
    std::optional<std::string> relocated = relocatedFileRefBlock(saved.blocks[i], *target);
    out.append(relocated ? std::string_view(*relocated) : stored.blocks[i]);
  }
  if (saved.gaps.back() != stored.gaps.back()) {
    return base::Error::New("the saved and stored sets differ after the last file reference");
  }
  out.append(saved.gaps.back());
  return out;
}

// References without an entry in the table, and all text between blocks, are copied as they are.
// If nothing in the table is usable, the text comes back without being split.
std::string relocateAbletonFileRefBlocks(std::string_view text, const std::map<std::string, std::string>& rewrites) {
  std::map<std::string, std::string> escaped;
  for (const auto& [source, target] : rewrites) {
    std::string_view s = base::trimSpace(source);
    std::string_view t = base::trimSpace(target);
    if (s.empty() || t.empty()) continue;
    // The source is escaped because the set's text holds paths in attribute form: "a & b.wav" has
    // to be looked up as "a &amp; b.wav". The target stays unescaped, since the block writers
    // escape it.
    escaped[xmlAttributeValue(s)] = std::string(t);
  }
  if (escaped.empty()) return std::string(text);
  SplitFileRefs split = splitAbletonFileRefBlocks(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < split.blocks.size(); ++i) {
    out.append(split.gaps[i]);
    std::string_view block = split.blocks[i];
    // The subtraction is valid because the block is a view into this same text;
    // abletonDeviceFileRefBlock gets the whole text and the offset, not the block alone.
    const int64_t blockPos = static_cast<int64_t>(block.data() - text.data());
    std::string target = abletonDeviceFileRefBlock(text, blockPos)
                             ? portableFileRefTarget(withoutLibraryRelativePath(block), escaped)
                             : portableFileRefTarget(block, escaped);
    if (target.empty()) {
      out.append(block);
      continue;
    }
    std::optional<std::string> relocated = relocatedFileRefBlock(block, target);
    out.append(relocated ? *relocated : portableAbletonFileRefBlock(block, target));
  }
  out.append(split.gaps.back());
  return out;
}

base::Result<RelocatedSetBytes> relocatedAbletonSetBytes(const std::string& setBytes,
                                                         const std::map<std::string, std::string>& rewrites) {
  base::Result<AbletonXML> xml = abletonXMLBytes(setBytes);
  if (!xml.ok()) return xml.error();
  std::string text = relocateAbletonFileRefBlocks(xml->xml, rewrites);
  // Returns the caller's own bytes, still in their original compression, and reports no change.
  if (text == xml->xml) return RelocatedSetBytes{setBytes, false};
  if (!xml->compressed) return RelocatedSetBytes{std::move(text), true};
  base::Result<std::string> gz = daw::GzipBytes(text);
  if (!gz.ok()) return gz.error();
  return RelocatedSetBytes{std::move(gz).value(), true};
}

// O_EXCL makes the open fail when the path exists already, so an existing file is never truncated.
base::Error writeNewFile(const std::string& path, std::string_view bytes) {
  int fd = platform::openNoFollow(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return base::Error::FromErrno(errno, "open", path);
  base::Error err;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Error::FromErrno(errno, "write", path);
      break;
    }
    // write may take only part of the bytes; dropping that part makes the next round continue
    // where it stopped.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some write errors surface only at close, so its result counts too, but it doesn't replace an
  // earlier error.
  if (close(fd) != 0 && !err) err = base::Error::FromErrno(errno, "close", path);
  return err;
}

}  // namespace store
