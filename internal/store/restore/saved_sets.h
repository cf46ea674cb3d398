// Sets restored as the producer saved them. A checkpoint stores each Ableton set in portable
// form (its project-local file references made project-relative) and, when that differs, the set
// exactly as saved. A restore writes the as-saved set with only the location of each reference the
// checkpoint made portable pointed into the new folder, so device settings, clip data and the
// references' recorded sizes and checksums come back byte for byte. Whenever that cannot be done
// the stored portable copy is written instead, with a notice on standard error; falling back
// never fails a restore.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/records/commit.h"

namespace store {

// Fetches the as-saved copies of the checkpoint's sets; only a cancellation fails it.
base::Error ensureSavedSetObjects(const Context& ctx, const std::string& projectFolder, const Commit& commit);

// The bytes to write for a restored set, or nothing when the stored copy is to be written.
std::optional<std::string> restoredAbletonSetBytes(const std::string& projectFolder, const AbletonSetEntry& set);
// The as-saved set with its references relocated like the stored set's.
base::Result<std::string> savedAbletonSetBytes(const std::string& projectFolder, const AbletonSetEntry& set);
base::Result<std::string> relocateSavedFileRefs(std::string_view savedText, std::string_view storedText);

// A set text as n FileRef blocks and the n + 1 texts around them.
struct SplitFileRefs {
  std::vector<std::string_view> gaps;
  std::vector<std::string_view> blocks;
};
SplitFileRefs splitAbletonFileRefBlocks(std::string_view text);

std::optional<std::string> portableFileRefBlockTarget(std::string_view block);
std::optional<std::string> relocatedFileRefBlock(std::string_view block, std::string_view target);

struct ValueBounds {
  size_t start = 0;
  size_t end = 0;
};
std::optional<ValueBounds> fileRefElementValueBounds(std::string_view block, std::string_view name);
std::optional<std::string> fileRefElementValue(std::string_view block, std::string_view name);
std::optional<std::string> setFileRefElementValue(std::string_view block, std::string_view name,
                                                  std::string_view value);

// Points the set's references named in the table (source path -> project-relative target) there.
std::string relocateAbletonFileRefBlocks(std::string_view text, const std::map<std::string, std::string>& rewrites);
struct RelocatedSetBytes {
  std::string bytes;
  bool changed = false;
};
base::Result<RelocatedSetBytes> relocatedAbletonSetBytes(const std::string& setBytes,
                                                         const std::map<std::string, std::string>& rewrites);

// Creates a file that must not exist yet (0644) and writes the bytes.
base::Error writeNewFile(const std::string& path, std::string_view bytes);

// One line of the store's notices on standard error.
void restoreNotice(const std::string& line);

}  // namespace store
