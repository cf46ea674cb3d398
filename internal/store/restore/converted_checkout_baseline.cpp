/*
 * Reads back the marker kept for a converted checkout and returns the file list stored in it as
 * the baseline. The marker is found by ref name and then has to fit the checkpoint, the converter
 * version and the scanned DAW. A marker that is absent, malformed or does not fit gives nullopt
 * alike, so a caller cannot tell these cases apart.
 */
#include "internal/store/restore/converted_checkout_baseline.h"

#include "internal/base/json_reader.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/commit_json.h"

namespace store {

std::string convertedCheckoutMarkerPath(const std::string& projectFolder, std::string_view refName) {
  std::string name = safePathName(refName);
  // A ref name that leaves no usable file name shares the marker "main.json".
  if (name.empty()) name = "main";
  return base::joinPath(base::joinPath(ownStorePath(projectFolder), "conversions"), name + ".json");
}

std::optional<std::vector<FileEntry>> convertedCheckoutBaselineFiles(const std::string& projectFolder,
                                                                     std::string_view refName,
                                                                     std::string_view checkpointID,
                                                                     std::string_view scannedDAW) {
  auto data = readFileBytes(convertedCheckoutMarkerPath(projectFolder, refName));
  if (!data.ok()) return std::nullopt;
  auto value = base::json::parse(*data);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  std::string format, checkpoint, targetDAW, converter;
  std::vector<FileEntry> baseline;
  // readField returns an error that counts as true, so the first field that fails to read rejects
  // the whole marker.
  if (base::json::readField(*value, "format", format) || base::json::readField(*value, "checkpointId", checkpoint) ||
      base::json::readField(*value, "targetDaw", targetDAW) ||
      base::json::readField(*value, "converterVersion", converter) ||
      base::json::readField(*value, "baselineFiles", baseline)) {
    return std::nullopt;
  }
  // An empty baseline is treated like having no marker.
  if (format != kConvertedCheckoutFormat || converter != kConverterVersion || checkpoint != checkpointID ||
      baseline.empty()) {
    return std::nullopt;
  }
  // An empty or "mixed" scan fits a marker for either DAW; a scan that names one DAW must name the
  // marker's target.
  if (!scannedDAW.empty() && scannedDAW != "mixed" && scannedDAW != targetDAW) return std::nullopt;
  return baseline;
}

}  // namespace store
