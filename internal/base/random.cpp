/*
 * Supplies random bytes from the operating system, or from a replacement that ScopedRandomSource
 * installs. The replacement is one process-wide slot guarded by a mutex, so it affects callers on
 * other threads too. randomHex goes through secureRandomBytes and thus follows the same
 * replacement and passes on its errors.
 */
#include "internal/base/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal/base/sha256.h"

namespace base {

namespace {

std::mutex& sourceMutex() {
  static std::mutex mu;
  return mu;
}

// The caller must hold sourceMutex while it uses the returned reference.
RandomSource& currentSource() {
  static RandomSource source;  // empty: the system source
  return source;
}

Result<std::string> systemRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
#ifdef __linux__
    const ssize_t got = getrandom(out.data() + done, n - done, 0);
#else
    // getentropy hands out at most 256 bytes per call.
    const size_t want = std::min<size_t>(n - done, 256);
    const ssize_t got = getentropy(out.data() + done, want) == 0 ? static_cast<ssize_t>(want) : -1;
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("read secure random source: ") + std::strerror(errno));
    }
    // A call may deliver fewer bytes than asked, so the loop goes on from what has arrived; an
    // interrupted call is simply repeated.
    done += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace

Result<std::string> secureRandomBytes(size_t n) {
  RandomSource source;
  {
    std::lock_guard<std::mutex> lock(sourceMutex());
    // Copied under the lock and called after its release, so a slow source does not hold up other
    // threads.
    source = currentSource();
  }
  if (!source) return systemRandomBytes(n);
  auto out = source(n);
  if (out.ok() && out->size() != n) return Error::New("read secure random source: short read");
  return out;
}

Result<std::string> randomHex(size_t n) {
  auto raw = secureRandomBytes(n);
  if (!raw.ok()) return raw.error();
  return hexEncode(*raw);
}


ScopedRandomSource::ScopedRandomSource(RandomSource source) {
  std::lock_guard<std::mutex> lock(sourceMutex());
  previous_ = std::move(currentSource());
  currentSource() = std::move(source);
}

// Nested objects must end in reverse order of creation, or an older source would be put back over
// a newer one.
ScopedRandomSource::~ScopedRandomSource() {
  std::lock_guard<std::mutex> lock(sourceMutex());
  currentSource() = std::move(previous_);
}

}  // namespace base
