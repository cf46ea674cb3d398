// The publication record alternate-publication.json, which carries a publication as alternate
// (cloud_alternate_publish.h) across its steps and across a restart of the helper.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_alternate_publish.h"

namespace store {

std::string cloudAlternatePublicationPath(const std::string& projectFolder);

// nullopt (no error) when there is none; "alternate recovery record is incomplete" when a field
// the recovery needs is empty.
base::Result<std::optional<CloudAlternatePublication>> LoadCloudAlternatePublication(const std::string& projectFolder);
// Compact, mode 0600, atomically.
base::Error SaveCloudAlternatePublication(const std::string& projectFolder, const CloudAlternatePublication& record);
// A missing record is success; a removal is flushed with its folder.
base::Error ClearCloudAlternatePublication(const std::string& projectFolder);

}  // namespace store
