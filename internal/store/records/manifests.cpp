/*
 * Stores the parsed form of Ableton Sets as JSON records named by the hash of their text, and
 * reads them back. Writing hashes the text, skips the write when that name exists, and otherwise
 * writes atomically. Readers check the id before it becomes a path. The diff loader prefers a
 * stored manifest from the present parser, then a fresh parse of the Set's blob, then whatever
 * older manifest it found.
 */
#include "internal/store/records/manifests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "internal/ableton/model_json.h"
#include "internal/base/json_peek.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/set_content_cache.h"
#include "internal/store/records/store_folders.h"

namespace store {

base::Result<std::string> storeManifestText(const std::string& projectFolder, std::string_view indentedJSON) {
  // The id covers the text without the newline appended below, so hashing the whole file gives
  // another value.
  std::string id = base::objectId(indentedJSON);
  std::string path = manifestPath(projectFolder, id);
  // Manifests are write-once and named by content: one that exists is the same bytes.
  if (lstatPath(path).ok()) return id;
  std::string data(indentedJSON);
  data.push_back('\n');
  if (auto err = writeFileAtomically(path, data, 0644)) return err;
  return id;
}

base::Result<std::string> storeManifest(const std::string& projectFolder, const ableton::Manifest& manifest) {
  return storeJSONManifest(projectFolder, manifest);
}

base::Result<ableton::Manifest> loadManifest(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid manifest ID " + base::quoteExcerpt(id));
  ableton::Manifest manifest;
  if (auto err = readJSON(manifestPath(projectFolder, id), manifest, kManifestMaxBytes)) return err;
  return manifest;
}

std::optional<int64_t> storedManifestParserVersion(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the fstat below
  // then rejects whatever is not a regular file.
  base::Result<int> fd = openStoreFile(manifestPath(projectFolder, id), O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return std::nullopt;
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(*fd);
    return std::nullopt;
  }
  // On success the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed here.
  std::FILE* file = fdopen(*fd, "rb");
  if (file == nullptr) {
    close(*fd);
    return std::nullopt;
  }
  std::optional<int64_t> version = base::json::peekTopLevelInteger(file, "parserVersion");
  std::fclose(file);
  return version;
}

base::Result<ableton::Manifest> loadSetManifestForDiff(const std::string& projectFolder,
                                                       const AbletonSetEntry& entry) {
  base::Error manifestErr;
  std::optional<ableton::Manifest> older;
  if (!entry.Manifest.empty()) {
    auto loaded = loadManifest(projectFolder, entry.Manifest);
    if (loaded.ok()) {
      // A manifest from a newer parser counts as current too; only a lower version is held back as
      // a fallback.
      if (loaded->ParserVersion >= ableton::kManifestParserVersion) return loaded;
      older = std::move(loaded).value();
    } else {
      manifestErr = loaded.error();
    }
  }
  if (!entry.Blob.empty() && validObjectID(entry.Blob)) {
    std::string path = LookupObjectPath(projectFolder, entry.Blob);
    if (!path.empty() && abletonSetBytesCached(path, projectFolder, entry.Blob).ok()) {
      // Once the blob's bytes are available the parse result is final, even an error: the older
      // manifest is not used then.
      return parseAbletonFileCached(path, projectFolder, entry.Blob);
    }
  }
  if (manifestErr) return manifestErr;
  if (older) return std::move(*older);
  return base::Error::New("Ableton Set " + base::quote(entry.Path) + " has no manifest");
}

}  // namespace store
