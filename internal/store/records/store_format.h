// What a store folder must pass before it is opened (Init, internal/store/init.h): a format
// this build understands, and no new history started over the saved files of an emptied one.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace store {

// A store written by a newer version; test with err.is(kNewerStoreFormat).
inline constexpr base::ErrorKind kNewerStoreFormat{"store format is newer than this helper understands"};
base::Error errNewerStoreFormat();
// "This project was saved by a newer version of Pelmo (store format <found>; ...)", wrapping
// errNewerStoreFormat().
base::Error storeFormatError(int64_t foundVersion);

// The store folder is gone or empty while the snapshot library still holds saved files.
inline constexpr base::ErrorKind kEmptiedStore{"emptied store"};
base::Error errEmptiedStore();

// Reads only "formatVersion" of <storeFolder>/config.json: a missing file passes, a read or
// JSON error is returned, a version above the supported one is storeFormatError.
base::Error checkStoreFormat(const std::string& storeFolder);
// errEmptiedStore when S/commits holds a checkpoint record or the project library holds an
// object file; called only when S/config.json is missing.
base::Error refuseEmptiedStore(const std::string& projectFolder);

}  // namespace store
