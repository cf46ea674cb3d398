// The author recorded on checkpoints saved from this computer.
#pragma once

#include <string>

namespace tamsel {

struct CheckpointAuthor {
  std::string accountId;
  std::string username;
};

// The signed-in account's identifier and user name, trimmed; both empty when no account is
// stored or it cannot be read. Never fails: a checkpoint is saved without an author instead.
CheckpointAuthor currentCheckpointAuthor();

}  // namespace tamsel
