// The publication record alternate-publication.json: written compact and atomically, since the
// recovery after a crash trusts whatever it finds.
#include "internal/store/cloud/cloud_alternate_record.h"

#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/store_folders.h"

namespace store {

// Stores, reads back and removes the single publication record kept under a project's repository
// root. Load, save and clear each pass the folder through absDir before building the path, so they
// agree on one file. Saving does not check the content; a record missing its plan or an id is
// refused when it is loaded.
std::string cloudAlternatePublicationPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "alternate-publication.json");
}

base::Result<std::optional<CloudAlternatePublication>> LoadCloudAlternatePublication(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  CloudAlternatePublication record;
  if (base::Error err = readJSON(cloudAlternatePublicationPath(*root), record)) {
    // No file means no publication is pending: an empty optional, not an error.
    if (err.is(base::kNotFound)) return std::optional<CloudAlternatePublication>();
    return err;
  }
  // The plan is tested first because the later terms dereference it. FinalRefs may be null and
  // still load.
  if (!record.Plan || record.ProjectID.empty() || record.UploadSessionID.empty() || record.Plan->NewIdea.ID.empty() ||
      record.Plan->AlternateHeadID.empty()) {
    return base::Error::New("alternate recovery record is incomplete");
  }
  return std::optional<CloudAlternatePublication>(std::move(record));
}

base::Error SaveCloudAlternatePublication(const std::string& projectFolder, const CloudAlternatePublication& record) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  return atomicCloudStorageJSON(cloudAlternatePublicationPath(*root), record);
}

base::Error ClearCloudAlternatePublication(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::string path = cloudAlternatePublicationPath(*root);
  base::Result<FileInfo> info = lstatPath(path);
  // Already gone counts as cleared, so clearing twice succeeds.
  if (!info.ok()) return info.error().is(base::kNotFound) ? base::Error() : info.error();
  if (base::Error err = removeFile(path)) return err;
  // Without syncing the parent folder, a crash could bring the removed record back.
  return syncCloudStorageDirectory(base::dirName(path));
}

}  // namespace store
