// Objects a checkpoint needs that only the cloud may hold: a verified local copy when there is
// one (objects/resolver.h), else fetched through the process's cloud object fetcher when the
// store's cloud records confirm a cloud copy.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace store {

// A verified local copy, fetched from the cloud when missing or damaged and confirmed there.
base::Result<std::string> ResolveCloudObject(const Context& ctx, const std::string& projectFolder,
                                             std::string_view id);
// Makes every file object of a checkpoint available and verified, fetching what is missing in one
// call per confirming checkpoint. With only, just the objects it names: a restore leaves out the
// ones it takes from files it links.
base::Error EnsureCheckpointObjects(const Context& ctx, const std::string& projectFolder, std::string_view reference,
                                    const std::set<std::string>* only = nullptr);

}  // namespace store
