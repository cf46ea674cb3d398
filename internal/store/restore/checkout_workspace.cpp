#include "internal/store/restore/checkout_workspace.h"

#include "internal/store/ideas/workspace.h"
#include "internal/store/scan/plugin_state.h"

namespace store {

base::Error finalizeCheckoutWorkspace(const std::string& folder, const std::string& ideaID) {
  if (!ideaID.empty()) {
    if (base::Error err = writeWorkspaceCurrent(folder, ideaID)) return err;
    if (base::Error err = setIdeaProjectRoot(folder, ideaID)) return err;
  }
  return UpdatePelmoPluginStateProjectFolder(folder);
}

}  // namespace store
