/*
 * Takes a checkpoint's author from the stored account credential, trimming both fields.
 */
#include "cmd/tamsel/helper/checkpoint_author.h"

#include "cmd/tamsel/helper/credential_store.h"

namespace tamsel {

namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  // For " ab " first is 1 and the last match 2, so the length is 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

CheckpointAuthor currentCheckpointAuthor() {
  auto credential = credentialStore().Load();
  // A failed load gives an empty author, not an error.
  if (!credential.ok()) return {};
  return {trimmed(credential->profile.clerkId), trimmed(credential->profile.username)};
}

}  // namespace tamsel
