/*
 * Hashes text arriving in pieces: small ones gather in a buffer, and a digest is made only once
 * they outgrow it.
 */
#include "internal/ableton/state_hash.h"

namespace ableton {

void stateHash::append(std::string_view text) {
  if (text.empty()) return;
  empty_ = false;
  if (pending_.size() + text.size() <= kPiece) {
    pending_.append(text);
    return;
  }
  if (!digest_) digest_ = std::make_unique<base::Sha256>();
  digest_->update(pending_);
  pending_.clear();
  // The buffer was flushed just above, so hashing a large piece directly keeps the text in order.
  if (text.size() >= kPiece) {
    digest_->update(text);
  } else {
    pending_.append(text);
  }
}

std::string stateHash::finishObjectId() {
  std::string id;
  if (digest_) {
    digest_->update(pending_);
    id = std::string(base::kObjectIdPrefix) + digest_->finishHex();
  } else {
    id = base::objectId(pending_);
  }
  pending_.clear();
  empty_ = true;
  return id;
}

}  // namespace ableton
