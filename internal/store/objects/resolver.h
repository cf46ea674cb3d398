// Finding a copy of an object whose bytes really hash to its identifier, telling missing and
// damaged objects from other failures, and fetching objects that have a confirmed cloud copy
// through the cloud object fetcher the helper program installs at start-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/objects/object_cache.h"

namespace store {

// An object file whose bytes do not hash to its identifier; test with err.is(kObjectChecksumMismatch).
inline constexpr base::ErrorKind kObjectChecksumMismatch{"checkpoint object checksum mismatch"};
base::Error errObjectChecksumMismatch();
inline constexpr base::ErrorKind kNoConfirmedCloudCopy{"it has no confirmed cloud copy"};
base::Error errNoConfirmedCloudCopy();

// Downloads the objects from the project's cloud storage so that a verified copy of each can be
// found locally afterwards; checkpointID names the checkpoint whose confirmed copy holds them.
using CloudObjectFetcher = std::function<base::Error(const Context& ctx, const std::string& projectFolder,
                                                     const std::vector<CloudObject>& objects,
                                                     const std::string& checkpointID)>;

// Installs the process's fetcher (an empty one uninstalls) and returns the operation that puts
// back the one installed before.
std::function<void()> SetCloudObjectFetcher(CloudObjectFetcher fetcher);
base::Error fetchCloudObjects(const Context& ctx, const std::string& projectFolder,
                              const std::vector<CloudObject>& objects, const std::string& checkpointID);

// Missing (not-found kind) and damaged (checksum mismatch) objects can be recovered from the
// cloud; any other failure cannot.
bool objectNeedsRecovery(const base::Error& err);
// "checkpoint file <label> is missing|damaged (...) and could not be replaced from Pelmo cloud:
// <reason> (<object error>)". The result carries the object error's kinds.
base::Error unrecoverableObject(std::string_view label, const base::Error& objectErr, const base::Error& reason);

// Checks that the path is a regular file (not followed through a link) whose bytes hash to id.
base::Error verifyObjectPath(const std::string& path, std::string_view id);
// The first verified copy among the project library, the legacy place, the global library and
// the disposable cache.
base::Result<std::string> verifiedObjectPath(const std::string& projectFolder, std::string_view id);

}  // namespace store
