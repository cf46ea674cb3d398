// The store's ideas as cloud refs and back: which ref names can become ideas here, the names
// people see, and writing refs received from the cloud into the local refs and ideas.json.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"

namespace store {

// Longest usable ref name in bytes: a ref becomes a file name.
inline constexpr size_t kMaxCloudRefNameBytes = 255;

// Not empty, not "." or "..", not the store folder's name in any case, none of "/", "\", ":",
// no control characters, at most kMaxCloudRefNameBytes. Callers pass the trimmed name.
bool validCloudRefName(std::string_view name);
// An empty name passes (no ref asked for); an unusable one fails with "cloud idea name %q cannot
// be used as an idea on this computer".
base::Error checkCloudRefName(const std::string& refName);

// "Main" for "main", "Cloud Idea" for a blank name, else the words between "-", "_" and "."
// capitalised and joined by blanks.
std::string cloudRefDisplayName(std::string_view refName);
// The cleaned idea name, or empty when it is just what the ref name displays as anyway.
std::string cloudRefDisplayNameToSend(std::string_view refName, std::string_view ideaName);
// The name a new local idea gets for the ref.
std::string cloudRefIdeaName(const CloudRef& ref);

// The refs whose trimmed names are usable, unchanged and in order.
std::vector<CloudRef> UsableCloudRefs(const std::vector<CloudRef>& refs);
// Name to head for refs with both (as given; a later ref replaces an earlier one).
std::map<std::string, std::string> refHeadMap(const std::vector<CloudRef>& refs);

// The folder's ideas that have a head, as normalised cloud refs (as ListIdeas: the caller opens
// the store first when the folder has one, InitIfPresent in internal/store/init.h).
base::Result<std::vector<CloudRef>> LocalCloudRefs(const std::string& projectFolder);
// Writes the refs' heads into the local refs and adds or renames ideas for them. Every name is
// checked before anything is written; only names the store itself makes ("main", "idea-" and 16
// hexadecimal digits) can become local refs. Never removes a ref or an idea, and renames only
// ideas that still carry the name derived from their id. The caller opens the store first (Init, internal/store/init.h).
base::Error ApplyCloudRefs(const std::string& projectFolder, const std::vector<CloudRef>& refs);

}  // namespace store
