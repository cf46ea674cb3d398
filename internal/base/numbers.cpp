#include "internal/base/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <string>

namespace base {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Consumes digits (at least one required for success) from text at i.
size_t digits(std::string_view text, size_t i, bool hex) {
  size_t n = 0;
  while (i + n < text.size() && (hex ? isHexDigit(text[i + n]) : isDigit(text[i + n]))) ++n;
  return n;
}

// True when text is a floating-point literal: sign, mantissa (with at least one digit),
// and an exponent that is optional for decimal and required for hexadecimal numbers.
bool wellFormed(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool hex = false;
  if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  size_t mantissa = digits(text, i, hex);
  i += mantissa;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t fraction = digits(text, i, hex);
    i += fraction;
    mantissa += fraction;
  }
  if (mantissa == 0) return false;
  const char expLower = hex ? 'p' : 'e';
  const char expUpper = hex ? 'P' : 'E';
  if (i < text.size() && (text[i] == expLower || text[i] == expUpper)) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent = digits(text, i, false);
    if (exponent == 0) return false;
    i += exponent;
  } else if (hex) {
    return false;
  }
  return i == text.size();
}

// strtod reads the decimal point of the current locale; the C locale keeps it '.'.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
  if (!wellFormed(text)) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  const std::string copy(text);  // strtod needs a terminated text
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, locale);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  const size_t n = digits(text, i, false);
  if (n == 0 || i + n != text.size()) return std::nullopt;
  // Read with the sign so that the most negative value does not overflow.
  std::string signedDigits = negative ? "-" : "";
  signedDigits.append(text.substr(i));
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (ec != std::errc() || ptr != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

}  // namespace base
