// Conversion of a checkpoint into the other DAW's project. When the target DAW differs from the
// checkpoint's source DAW, the checkpoint's DAW-neutral session is written by the target DAW's
// project writer, into a new folder (under a destination claim) or in place (through the
// in-place replacement and its journal), next to a session sidecar and a marker that records what
// was converted. Otherwise the work is an ordinary checkout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/daw/session.h"
#include "internal/store/records/commit.h"
#include "internal/store/restore/journal.h"
#include "internal/store/restore/planned_folder.h"
#include "internal/store/restore/ready_copies.h"

namespace store {

struct CheckoutMaterialization {
  std::shared_ptr<store::Commit> Commit;
  std::string BackupPath;
  std::vector<std::string> KeptAside;  // in place: what stayed in the backup folder (left_out_items.h)
  std::string DocumentPath;
  bool Converted = false;
  // A conversion's list of what did not come across, one phrase each (conversion_left_out.h).
  std::vector<std::string> NotConverted;
};

// The record of .tamsel/conversions/<ref>.json.
struct convertedCheckoutMarker {
  std::string Format;            // "format"
  std::string Version;           // "version", a string
  std::string RefName;           // "refName"
  std::string CheckpointID;      // "checkpointId"
  std::string SourceDAW;         // "sourceDaw"
  std::string TargetDAW;         // "targetDaw"
  std::string TargetDocument;    // "targetDocument", omitted when empty
  std::string ConverterVersion;  // "converterVersion"
  std::string BaselineHash;      // "baselineHash", omitted when empty; never written here
  std::vector<FileEntry> BaselineFiles;  // "baselineFiles", omitted when empty: the files as converted
};
void writeJSON(base::json::Writer& w, const convertedCheckoutMarker& v);
base::Error readJSON(const base::json::Value& v, convertedCheckoutMarker& out);

bool isSupportedInterchangeDAW(const daw::Kind& kind);
bool needsDAWConversion(const daw::Kind& source, const daw::Kind& target);
base::Error validateDAWCheckoutSupport(const daw::Kind& target, const Commit* commit);
std::string convertedProjectName(const Commit& commit, const std::string& refName);

// For both checkouts the caller opens the store first (Init, internal/store/init.h).
base::Result<CheckoutMaterialization> ExportCloudCheckoutForDAW(const std::string& projectFolder,
                                                                const std::string& reference,
                                                                const std::string& dest, const std::string& refName,
                                                                const daw::Kind& target);
// Ready copies serve a checkpoint written as it is (they are no use to a conversion). With a
// plan, a folder that changed since is left as it was (kFolderChangedSincePlan).
base::Result<CheckoutMaterialization> ApplyCloudCheckoutInPlaceForDAW(const std::string& projectFolder,
                                                                      const std::string& reference,
                                                                      const std::string& refName,
                                                                      const daw::Kind& target,
                                                                      const ReadyCopies* ready = nullptr,
                                                                      const PlannedFolder* planned = nullptr);
bool ConvertedCheckoutCurrent(const std::string& projectFolder, const std::string& refName,
                              const std::string& checkpointID, const daw::Kind& target);

// Writes the converted project and its sidecar into the folder, with the folder's other songs
// beside it; answers the document's path, and with leftOut what did not come across.
base::Result<std::string> materializeConvertedCheckout(const std::string& projectFolder, const Commit& commit,
                                                       const std::string& dest, const std::string& refName,
                                                       const daw::Kind& target,
                                                       std::vector<std::string>* leftOut = nullptr);
// The same into a claimed new folder, which also receives the store and its workspace records.
base::Result<std::string> materializeConvertedExport(const std::string& projectFolder, const Commit& commit,
                                                     const std::string& dest, const std::string& refName,
                                                     const daw::Kind& target,
                                                     std::vector<std::string>* leftOut = nullptr);
base::Result<convertedCheckoutMarker> readConvertedCheckoutMarker(const std::string& projectFolder,
                                                                  const std::string& refName);
base::Error writeConvertedCheckoutMarker(const std::string& projectFolder, const Commit* commit,
                                         const std::string& refName, const daw::Kind& target,
                                         const std::string& documentPath);
base::Error writeConvertedSessionSidecar(const std::string& folder, const daw::Session& session);

// The finishing step of an in-place conversion, run once the converted contents are in place
// (and again by recovery): the folder's workspace for the ref, then the conversion marker.
base::Error finishConvertedCheckoutInPlace(const std::string& projectFolder, const restoreJournal& journal);

}  // namespace store
