// What a failed system call means to a producer. Errors carry the system's own words ("write
// copy of .../big.wav: no space left on device"): true to the cause, but they say neither what
// happened in a producer's terms nor what to do. Where an error leaves the program (the command
// line's "error:" line, the helper's replies), one that still ends in those words is told as a
// sentence with advice, the system's words kept after it for a support request. An error worded
// where it failed passes as it is.
#pragma once

#include "internal/base/error.h"

namespace base {

// The error in a producer's words, wrapping the original (so its kinds stay testable), or the
// error itself when it has no such words or was worded already.
Error inProducerWords(const Error& err);

}  // namespace base
