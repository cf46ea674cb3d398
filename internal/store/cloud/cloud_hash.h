// Whether a local file really is the cloud object it claims to be, by object kind: blobs by
// their bytes, manifests by their bytes with or without one final newline, checkpoint records by
// their compact form with the "id" value blanked (so the indentation of the stored file does
// not matter).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/objects/object_cache.h"

namespace store {

// Dispatches on the object's kind; unknown kinds are checked as raw bytes. Reads LocalPath;
// the object's size is not compared.
base::Error VerifyCloudObjectHash(const CloudObject& object);
// The file must be JSON and hash, as read or without one final newline, to the identifier.
base::Error verifyJSONCloudObjectHash(const CloudObject& object);
// The identifiers a JSON object file may have: of its bytes, then (when different) of its bytes
// without one final newline.
std::vector<std::string> cloudJSONHashCandidates(std::string_view bytes);
// The checkpoint record's canonical bytes (checkpointHashBytes) must hash to the identifier.
base::Error verifyCloudCheckpointObjectHash(const CloudObject& object);
}  // namespace store
