/*
 * Checks a checkpoint out under a ref, either into a new folder or over the project itself. The
 * new-folder path hands restoreToNewFolder a callback that copies the repository and then
 * finalizes the workspace; the in-place path passes its arguments on to RestoreInPlace. Both
 * refuse a bad ref name before any restore starts.
 */
#include "internal/store/restore/checkout_workspace.h"
#include "internal/store/restore/cloud_checkout.h"

#include "internal/base/quote.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/restore/new_folder.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/restore/repository_copy.h"

namespace store {

base::Result<Commit> ExportCloudCheckout(const std::string& projectFolder, const std::string& reference,
                                         const std::string& dest, const std::string& refName) {
  if (base::Error err = checkCloudRefName(refName)) return err;
  return restoreToNewFolder(Context(), projectFolder, reference, dest,
                            [&](const std::string& project, const Commit& commit, const std::string& target) {
                              // The repository has to be in the target before finalizing, which
                              // writes the ref and the record of the sets there.
                              if (base::Error err = copyRepository(project, target)) return err;
                              return finalizeCheckoutWorkspace(target, refName, &commit);
                            });
}

RestoreInPlaceResult ApplyCloudCheckoutInPlace(const std::string& projectFolder, const std::string& reference,
                                               const std::string& refName, const ReadyCopies* ready,
                                               const PlannedFolder* planned) {
  // The error travels inside the result, with no checkpoint beside it.
  if (base::Error err = checkCloudRefName(refName)) return {std::nullopt, "", err};
  return RestoreInPlace(projectFolder, reference, refName, ready, planned);
}

}  // namespace store
