// Set models and sessions stored as write-once JSON manifests, S/manifests/d0d1/d.json. A
// manifest's identifier hashes its indented JSON without the final newline its file carries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/model_json.h"
#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/commit.h"

namespace store {

// Writes a manifest's indented JSON (no final newline) piece by piece to sink.
using ManifestText = std::function<base::Error(const base::json::Writer::Sink& sink)>;
// Stores the text under its identifier, never holding it whole: text runs once to name the file
// and once more to fill it (a set model's JSON can be hundreds of megabytes). An existing file is
// taken as it is.
base::Result<std::string> storeManifestFrom(const std::string& projectFolder, const ManifestText& text);

// Stores a set model or session as a manifest and returns its identifier.
template <class T>
base::Result<std::string> storeJSONManifest(const std::string& projectFolder, const T& value) {
  return storeManifestFrom(projectFolder, [&](const base::json::Writer::Sink& sink) {
    return base::json::marshalTo(value, base::json::Style::Indented, sink);
  });
}

base::Result<std::string> storeManifest(const std::string& projectFolder, const ableton::Manifest& manifest);

// Reads a stored set model; its content is not re-hashed.
base::Result<ableton::Manifest> loadManifest(const std::string& projectFolder, std::string_view id);
// The same model shared read-only through the process's stored model cache
// (stored_model_cache.h): a model read once is not decoded again while it stays cached.
base::Result<std::shared_ptr<const ableton::Manifest>> loadSharedManifest(const std::string& projectFolder,
                                                                          std::string_view id);
// True when the stored model id is already decoded in this process: a diff against it costs
// less than hashing the other model, or reading it beside that one.
bool storedModelDecoded(const std::string& projectFolder, std::string_view id);
// Tells, as a model's JSON is written piece by piece (ableton::elementDigests), whether it is the
// stored model id byte for byte, reading the stored text beside the writing: a model's diff
// against itself says nothing. Reading the file costs far less than hashing a large model's text
// again. Not the same when the stored model cannot be read.
class StoredModelComparison {
 public:
  StoredModelComparison(const std::string& projectFolder, std::string_view id);
  void update(std::string_view piece);
  // Once, after the last piece.
  bool same();

 private:
  std::optional<FileReader> file_;
  std::vector<char> buffer_;
  size_t filled_ = 0;
  size_t at_ = 0;
  int64_t compared_ = 0;
  bool differs_ = false;
};
// A long-lived process (the helper) keeps a head's stored model decoded once a status has read
// it, so that the status after the next edit diffs at once; a one-shot command reads it beside
// the working model instead (loadManifestBeside), in less time and memory. Off until set.
void keepHeadModelsDecoded(bool keep);
bool headModelsKeptDecoded();

// The stored model id read beside known, the set's model as it is now: its tracks, clips and
// automation envelopes that are byte for byte known's are taken from known, not decoded
// (ableton::readManifestJSONBeside). Fails, for the caller to read the model in full, when the
// model is already decoded in this process, was written by an older parser, or cannot be read.
base::Result<ableton::PartlyReadManifest> loadManifestBeside(const std::string& projectFolder, std::string_view id,
                                                             const ableton::Manifest& known,
                                                             const ableton::ElementDigests& knownDigests);
// Puts a model just stored under id into that cache (a save's models serve the next status).
void keepStoredModel(const std::string& projectFolder, std::string_view id, ableton::Manifest model);
void keepStoredModel(const std::string& projectFolder, std::string_view id,
                     std::shared_ptr<const ableton::Manifest> model);
// Drops the cached models of the folder's store.
void dropStoredModels(const std::string& projectFolder);

// The parser version of a stored set model, read from the start of its file only (a model may
// be hundreds of megabytes); nullopt when it cannot be told.
std::optional<int64_t> storedManifestParserVersion(const std::string& projectFolder, std::string_view id);

// The set model to compare for a checkpoint's set entry: the stored model when it is of the
// current parser version, else the set parsed afresh from its stored bytes, else the older model.
base::Result<std::shared_ptr<const ableton::Manifest>> loadSetManifestForDiff(const std::string& projectFolder,
                                                                              const AbletonSetEntry& entry);

}  // namespace store
