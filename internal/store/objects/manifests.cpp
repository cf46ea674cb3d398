/*
 * Stores set models in files named by the hash of their JSON, reads them back whole or beside a
 * similar model, and shares decoded ones through a process-wide cache keyed by file path. A write
 * runs the text producer twice, first for the name and then for the bytes; a read streams the file
 * through a size cap into the JSON reader. A diff gets its model through loadSetManifestForDiff,
 * which can fall back from the stored model to the set's own bytes. IDs handed in by callers are
 * validated before a path to read is built from them.
 */
#include "internal/store/objects/manifests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "internal/ableton/model_json.h"
#include "internal/base/json_peek.h"
#include "internal/base/quote.h"
#include "internal/base/sha256.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/objects/set_content_cache.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/records/stored_model_cache.h"

namespace store {

namespace {

// A stored model's file read in chunks. The size can change after it was checked: the cap
// holds for what is read too.
base::json::StreamReader::Fill cappedRead(FileReader& file, const std::string& path) {
  // The running count lives in the lambda's own state, so each Fill starts from zero and must
  // serve one pass over the file. The file is captured by reference and has to outlive the reader;
  // the path is copied for the error.
  return [&file, path, readSoFar = int64_t{0}](char* out, size_t size) mutable -> base::Result<size_t> {
    auto n = file.read(out, size);
    // A file of exactly kManifestMaxBytes passes; the chunk that brings one byte more turns into
    // the error.
    if (n.ok() && (readSoFar += static_cast<int64_t>(*n)) > kManifestMaxBytes) {
      return recordTooLarge(path, kManifestMaxBytes);
    }
    return n;
  };
}

}  // namespace

base::Result<std::string> storeManifestFrom(const std::string& projectFolder, const ManifestText& text) {
  base::Sha256 digest;
  // The first run only hashes, so nothing touches the disk until the name is known.
  if (base::Error err = text([&](std::string_view piece) { digest.update(piece); })) return err;
  const std::string id = std::string(base::kObjectIdPrefix) + digest.finishHex();
  const std::string path = manifestPath(projectFolder, id);
  // Manifests are write-once and named by content: one that exists is the same bytes.
  if (lstatPath(path).ok()) return id;
  base::Error err = writeFileAtomicallyFrom(path, 0644, [&](const AtomicWrite& write) -> base::Error {
    // The sink hands no error back to the producer, so a failed write is remembered here and the
    // pieces after it are skipped.
    base::Error failed;
    base::Error produced = text([&](std::string_view piece) {
      if (failed) return;
      // The same digest hashes the second run too, which relies on finishHex having left it ready
      // for a new text.
      digest.update(piece);
      failed = write(piece);
    });
    // Checked first because the producer may report success although a write under it failed.
    if (failed) return failed;
    if (produced) return produced;
    // A file whose bytes do not match its name would be a damaged record forever.
    if (std::string(base::kObjectIdPrefix) + digest.finishHex() != id) {
      return base::Error::New("manifest " + id + " changed while it was written");
    }
    // The newline goes to the file but not into the digest, so the ID remains the hash of the text
    // alone.
    return write("\n");
  });
  if (err) return err;
  return id;
}

base::Result<std::string> storeManifest(const std::string& projectFolder, const ableton::Manifest& manifest) {
  return storeJSONManifest(projectFolder, manifest);
}

base::Result<ableton::Manifest> loadManifest(const std::string& projectFolder, std::string_view id) {
  // Without this check an ID such as sha256:../../x would be built into a path.
  if (!validObjectID(id)) return base::Error::New("invalid manifest ID " + base::quoteExcerpt(id));
  const std::string path = manifestPath(projectFolder, id);
  auto file = FileReader::open(path);
  if (!file.ok()) return file.error();
  if (file->size() > kManifestMaxBytes) return recordTooLarge(path, kManifestMaxBytes);
  // Read in chunks into the model: a large model's text is never held whole beside it.
  base::json::StreamReader text(cappedRead(*file, path));
  // The size is signed; clamping it at zero keeps a negative one from becoming a huge size_t.
  auto model = ableton::readManifestJSON(text, static_cast<size_t>(std::max<int64_t>(file->size(), 0)));
  // The reader's sentence names no file; a damaged record must say which one it is.
  if (!model.ok()) return base::Error::WithPrefix("decode " + path + ": ", model.error());
  return model;
}

base::Result<std::shared_ptr<const ableton::Manifest>> loadSharedManifest(const std::string& projectFolder,
                                                                          std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid manifest ID " + base::quoteExcerpt(id));
  const std::string path = manifestPath(projectFolder, id);
  // The file path is the cache key, so the same ID in two stores makes two entries. A hit does not
  // look at the file again.
  if (auto cached = processStoredModelCache().find(path)) return cached;
  auto loaded = loadManifest(projectFolder, id);
  // A failed load leaves no cache entry, so the next call tries the file again.
  if (!loaded.ok()) return loaded.error();
  auto model = std::make_shared<const ableton::Manifest>(std::move(loaded).value());
  processStoredModelCache().store(path, model);
  return model;
}

base::Result<ableton::PartlyReadManifest> loadManifestBeside(const std::string& projectFolder, std::string_view id,
                                                             const ableton::Manifest& known,
                                                             const ableton::ElementDigests& knownDigests) {
  if (!validObjectID(id)) return base::Error::New("invalid manifest ID " + base::quoteExcerpt(id));
  const std::string path = manifestPath(projectFolder, id);
  // Refused before the file is opened, since the decoded model can be used directly.
  if (storedModelDecoded(projectFolder, id)) return base::Error::New("manifest " + std::string(id) + " is decoded already");
  auto file = FileReader::open(path);
  if (!file.ok()) return file.error();
  if (file->size() > kManifestMaxBytes) return recordTooLarge(path, kManifestMaxBytes);
  base::json::StreamReader text(cappedRead(*file, path));
  // An element that differs from known's is decoded from its own bytes, read once more.
  auto readAgain = [&](uint64_t offset, uint64_t length) -> base::json::StreamReader::Fill {
    // Each Fill keeps its own position within the element. With a length of 10 and a buffer of 8,
    // full reads yield 8 bytes, then 2, then 0 for the end; after a short read, done counts only
    // what arrived and the next call goes on from there.
    return [&file, offset, length, done = uint64_t{0}](char* out, size_t size) mutable -> base::Result<size_t> {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, length - done));
      if (want == 0) return size_t{0};
      auto n = file->readAt(static_cast<int64_t>(offset + done), out, want);
      if (n.ok()) done += *n;
      return n;
    };
  };
  auto model = ableton::readManifestJSONBeside(text, static_cast<size_t>(std::max<int64_t>(file->size(), 0)), known,
                                               knownDigests, readAgain);
  if (!model.ok()) return base::Error::WithPrefix("decode " + path + ": ", model.error());
  return model;
}

namespace {
// One setting for the whole process; being atomic, it can be set and read from different threads
// without a lock.
std::atomic<bool> keepHeadModels = false;
}  // namespace

void keepHeadModelsDecoded(bool keep) { keepHeadModels = keep; }

bool headModelsKeptDecoded() { return keepHeadModels; }

bool storedModelDecoded(const std::string& projectFolder, std::string_view id) {
  return validObjectID(id) && processStoredModelCache().find(manifestPath(projectFolder, id)) != nullptr;
}

// A constructor has no error to return, so a bad ID or a file that does not open is recorded as a
// difference, and update then never touches the empty file_.
StoredModelComparison::StoredModelComparison(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) {
    differs_ = true;
    return;
  }
  auto file = FileReader::open(manifestPath(projectFolder, id));
  if (!file.ok()) {
    differs_ = true;
    return;
  }
  file_.emplace(std::move(file).value());
  buffer_.resize(size_t{1} << 20);
}

// Bytes at_ to filled_ of the buffer are read but not yet compared. A piece longer than that rest
// is split: 5 bytes against 3 left compares 3, refills, then compares 2. Once differs_ is set,
// further pieces cost nothing.
void StoredModelComparison::update(std::string_view piece) {
  while (!differs_ && !piece.empty()) {
    if (at_ == filled_) {
      auto n = file_->read(buffer_.data(), buffer_.size());
      // The file ending while text remains is a difference, just as a read error is.
      if (!n.ok() || *n == 0) {
        differs_ = true;
        return;
      }
      filled_ = *n;
      at_ = 0;
    }
    const size_t n = std::min(piece.size(), filled_ - at_);
    if (std::memcmp(piece.data(), buffer_.data() + at_, n) != 0) {
      differs_ = true;
      return;
    }
    at_ += n;
    compared_ += static_cast<int64_t>(n);
    piece.remove_prefix(n);
  }
}

// Appends the newline through update, which is why a second call would compare one newline too
// many. The count catches a longer file: 100 bytes of text make compared_ 101, so a file of 102
// bytes is not the same.
bool StoredModelComparison::same() {
  // The file holds the text and one newline, nothing more.
  update("\n");
  return !differs_ && compared_ == file_->size();
}

void keepStoredModel(const std::string& projectFolder, std::string_view id, ableton::Manifest model) {
  keepStoredModel(projectFolder, id, std::make_shared<const ableton::Manifest>(std::move(model)));
}

void keepStoredModel(const std::string& projectFolder, std::string_view id,
                     std::shared_ptr<const ableton::Manifest> model) {
  // An invalid ID is ignored without an error: the cache only saves work, and a model missing from
  // it is read from its file.
  if (!validObjectID(id)) return;
  processStoredModelCache().store(manifestPath(projectFolder, id), std::move(model));
}

void dropStoredModels(const std::string& projectFolder) {
  processStoredModelCache().dropUnder(repositoryRoot(projectFolder));
}

std::optional<int64_t> storedManifestParserVersion(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // rejects whatever is not a regular file.
  base::Result<int> fd = openStoreFile(manifestPath(projectFolder, id), O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return std::nullopt;
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(*fd);
    return std::nullopt;
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  std::FILE* file = fdopen(*fd, "rb");
  if (file == nullptr) {
    close(*fd);
    return std::nullopt;
  }
  std::optional<int64_t> version = base::json::peekTopLevelInteger(file, "parserVersion");
  std::fclose(file);
  return version;
}

base::Result<std::shared_ptr<const ableton::Manifest>> loadSetManifestForDiff(const std::string& projectFolder,
                                                                              const AbletonSetEntry& entry) {
  base::Error manifestErr;
  std::shared_ptr<const ableton::Manifest> older;
  if (!entry.Manifest.empty()) {
    auto loaded = loadSharedManifest(projectFolder, entry.Manifest);
    if (loaded.ok()) {
      // A model from a newer parser is accepted as well; only an older one is held back in case
      // the set can be parsed afresh.
      if ((*loaded)->ParserVersion >= ableton::kManifestParserVersion) return loaded;
      older = std::move(loaded).value();
    } else {
      // Kept rather than returned, because the set's bytes may still give a model.
      manifestErr = loaded.error();
    }
  }
  if (!entry.Blob.empty() && validObjectID(entry.Blob)) {
    std::string path = LookupObjectPath(projectFolder, entry.Blob);
    // LookupObjectPath returns a path even when no file is there, so the bytes are checked before
    // parsing.
    if (!path.empty() && abletonSetBytesCached(path, projectFolder, entry.Blob).ok()) {
      auto parsed = parseAbletonFileCached(path, projectFolder, entry.Blob);
      // Once the bytes are available, a parse failure is final: the older model does not stand in
      // for it.
      if (!parsed.ok()) return parsed.error();
      return std::make_shared<const ableton::Manifest>(std::move(parsed).value());
    }
  }
  // The one load above sets either manifestErr or older, so at most one of these two lines
  // applies.
  if (manifestErr) return manifestErr;
  if (older) return older;
  return base::Error::New("Ableton Set " + base::quote(entry.Path) + " has no manifest");
}

}  // namespace store
