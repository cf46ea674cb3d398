/*
 * Reduces the folder's stored alternate publication to what still needs recovery, either as the
 * record itself or as a yes or no.
 */
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"

#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/cloud/cloud_alternate_record.h"

namespace tamsel {

base::Result<std::optional<store::CloudAlternatePublication>> pendingCloudAlternateRecord(const std::string& root) {
  base::Result<std::optional<store::CloudAlternatePublication>> record = store::LoadCloudAlternatePublication(root);
  if (!record.ok()) return record.error();
  // A record marked Completed counts the same as no record, so callers hold back only for an
  // unfinished publication.
  if (!record->has_value() || (*record)->Completed) return std::optional<store::CloudAlternatePublication>();
  return record;
}

base::Result<bool> pendingCloudAlternate(const std::string& root) {
  base::Result<std::optional<store::CloudAlternatePublication>> pending = pendingCloudAlternateRecord(root);
  if (!pending.ok()) return pending.error();
  return pending->has_value();
}

}  // namespace tamsel
