// The identifier of a device's state text, taken while the text arrives: a plug-in's state can
// run to megabytes of hex or base64, and the model keeps only its hash, so the text is hashed in
// small pieces instead of being collected whole first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/sha256.h"

namespace ableton {

class stateHash {
 public:
  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }
  // True while no text at all was appended.
  bool empty() const { return empty_; }
  // The object identifier of everything appended ("sha256:" and the digest), the same as
  // base::objectId of the whole text. The hash then starts over, empty.
  std::string finishObjectId();

 private:
  // Small appends ("<", a name, a run of digits) are gathered up to this size before hashing.
  static constexpr size_t kPiece = 4096;
  std::string pending_;
  // Made once the text outgrows one piece; a short text is hashed whole at the end.
  std::unique_ptr<base::Sha256> digest_;
  bool empty_ = true;
};

}  // namespace ableton
