// SHA-256 digests and the content-addressed object identifiers built on them
// ("sha256:" + 64 lower-case hex digits), used for files, set models and checkpoints.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// Streaming digest, so large files are hashed without reading them whole. Not copyable; one
// instance per thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything written so far; the instance then starts over, empty.
  std::array<uint8_t, 32> finish();
  // finish() as 64 lower-case hex digits.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view bytes);

inline constexpr std::string_view kObjectIdPrefix = "sha256:";
// "sha256:" + the lower-case hex digest of the bytes.
std::string objectId(std::string_view bytes);

// Lower-case hex digits of bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace base
