// Placeholder until the workspace code finishes checkouts itself: a checkout for an idea makes
// the folder show that idea; a checkout without one changes no record.
#include "internal/store/workspace.h"

namespace store {

base::Error finalizeCheckoutWorkspace(const std::string& folder, const std::string& ideaID) {
  if (ideaID.empty()) return {};
  return writeWorkspaceCurrent(folder, ideaID);
}

}  // namespace store
