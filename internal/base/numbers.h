// Reading numbers from stored texts. A set stores every value as text and the diff reads them
// back; a value that is not a finite 64-bit number must read as "not a number" rather than
// as NaN or infinity, which the JSON writer cannot store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// The whole text as a 64-bit floating-point number: an optional sign, then decimal digits with
// an optional point and an optional exponent ("1", "-0.5", ".5", "5.", "1e-7", "2E+3"), or a
// hexadecimal number with a binary exponent ("0x1.8p1"). No blanks, no underscores. The words
// for not-a-number and infinity, and values beyond the 64-bit range (1e999), are refused;
// values too small for it read as the nearest representable number (1e-400 reads as 0).
std::optional<double> parseDouble(std::string_view text);

// The whole text as a decimal 64-bit signed integer with an optional sign; no blanks.
std::optional<int64_t> parseInt64(std::string_view text);

}  // namespace base
