#include "internal/store/restore/daw_conversion.h"

#include "internal/store/workspace.h"

namespace store {

base::Error finishConvertedCheckoutInPlace(const std::string& projectFolder, const restoreJournal& journal) {
  return finalizeCheckoutWorkspace(projectFolder, journal.Ref);
}

}  // namespace store
