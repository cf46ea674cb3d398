#include "cmd/tamsel/checkpoint_author.h"

namespace tamsel {

CheckpointAuthor currentCheckpointAuthor() {
  // This build keeps no account credential, so there is never a signed-in author.
  return {};
}

}  // namespace tamsel
