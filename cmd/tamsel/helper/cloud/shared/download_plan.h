// Where to fetch cloud objects: the two planning actions turn object ids, or whole checkpoints,
// into presigned download plans, for a pull and for the store's fetch of a checkpoint's files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_types.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

inline constexpr size_t kCloudObjectPlanChunk = 512;
// A service that keeps handing out new cursors cannot keep a plan going for ever.
inline constexpr size_t kCloudDownloadPlanMaxPages = 1024;
inline constexpr size_t kCloudDownloadPlanMaxObjects = 1 << 20;

// "planObjectDownloads" in chunks of 512 ids.
base::Result<std::vector<pluginCloudUpload>> planCloudObjectDownloads(const store::Context& ctx,
                                                                      const std::string& projectID,
                                                                      const std::vector<std::string>& objectIDs);
// "planDownloadObjects", page by page, each object once.
base::Result<std::vector<pluginCloudUpload>> planCloudDownloadObjects(const store::Context& ctx,
                                                                      const std::string& projectID,
                                                                      const std::vector<std::string>& checkpointIDs,
                                                                      bool includeMedia);

// Fresh addresses for one object of the project (the download engine's refresh).
std::function<base::Result<pluginCloudUpload>(const store::Context&, const pluginCloudUpload&)> cloudDownloadRefresh(
    const std::string& projectID);

// Plans by id: blanks dropped, the first of each id kept, order kept.
std::vector<pluginCloudUpload> uniqueCloudPlans(const std::vector<pluginCloudUpload>& plans);

}  // namespace tamsel
