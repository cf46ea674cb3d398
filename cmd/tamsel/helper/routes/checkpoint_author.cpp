/*
 * Asks the credential store again on every call and keeps nothing itself, turning a failed load
 * into an empty author.
 */
#include "cmd/tamsel/helper/routes/checkpoint_author.h"

#include "cmd/tamsel/account/credential_store.h"
#include "internal/base/unicode.h"

namespace tamsel {

CheckpointAuthor currentCheckpointAuthor() {
  auto credential = currentCredentialStore().Load();
  if (!credential.ok()) return {};
  return {std::string(base::trimSpace(credential->account.accountId)),
          std::string(base::trimSpace(credential->account.username))};
}

}  // namespace tamsel
