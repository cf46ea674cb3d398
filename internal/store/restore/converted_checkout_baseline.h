// The baseline of a folder that received a checkpoint converted into another DAW's project: the
// files as they were right after the conversion, which the status compares the folder with
// instead of the checkpoint (whose files are the other DAW's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/records/commit.h"

namespace store {

inline constexpr std::string_view kConvertedCheckoutFormat = "pelmo-converted-checkout";
inline constexpr std::string_view kConverterVersion = "2026-05-11-ableton-fl-interchange";

// <folder>/.tamsel/conversions/<file-safe ref name, or "main">.json
std::string convertedCheckoutMarkerPath(const std::string& projectFolder, std::string_view refName);

// The marker's baseline files when the marker reads, is of this converter, names this
// checkpoint, lists a baseline, and the folder's DAW kind is empty, "mixed" or the marker's
// target; nothing otherwise. Never fails.
std::optional<std::vector<FileEntry>> convertedCheckoutBaselineFiles(const std::string& projectFolder,
                                                                     std::string_view refName,
                                                                     std::string_view checkpointID,
                                                                     std::string_view scannedDAW);

}  // namespace store
