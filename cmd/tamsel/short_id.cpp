/*
 * Shortens ids through the store's own function, so both forms match.
 */
#include "cmd/tamsel/short_id.h"

#include "internal/store/commit.h"

namespace tamsel {

std::string shortID(std::string_view id) { return store::shortCheckpointID(id); }

}  // namespace tamsel
