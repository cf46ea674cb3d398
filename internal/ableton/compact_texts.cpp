#include "internal/ableton/compact_texts.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

namespace ableton {

namespace {

// The words kept as marks: booleans and the kinds of automation points.
constexpr std::array<std::string_view, 5> kWords = {"true", "false", "Float", "Bool", "Enum"};

constexpr size_t kMaxExactDigits = 18;  // every such count of digits fits an int64_t

// A decimal integer that to_chars writes back the same: an optional minus, no leading zero,
// at most 18 digits; "-0" is not one.
bool canonicalInteger(std::string_view text, int64_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t start = negative ? 1 : 0;
  const size_t digits = text.size() - start;
  if (digits == 0 || digits > kMaxExactDigits) return false;
  if (text[start] == '0' && (digits > 1 || negative)) return false;
  int64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

// A plain decimal: an optional minus, an integer part without leading zeros ("0" or from 1 to
// 9 first), a point and at least one decimal, at most 18 digits in all, and no "-0.0". Such a
// text is exactly its digits read as one integer and its count of decimals.
bool canonicalDecimal(std::string_view text, int64_t& digitsOut, int& decimalsOut) {
  const bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  const size_t integerStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t integerDigits = i - integerStart;
  if (integerDigits == 0 || i == text.size() || text[i] != '.') return false;
  if (text[integerStart] == '0' && integerDigits > 1) return false;
  const size_t point = i++;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t decimals = i - point - 1;
  if (decimals == 0 || i != text.size()) return false;
  const size_t significant = (text[integerStart] == '0' ? 0 : integerDigits) + decimals;
  if (significant > kMaxExactDigits) return false;
  int64_t value = 0;
  for (size_t d = integerStart; d < text.size(); ++d) {
    if (d != point) value = value * 10 + (text[d] - '0');
  }
  if (negative && value == 0) return false;
  digitsOut = negative ? -value : value;
  decimalsOut = static_cast<int>(decimals);
  return true;
}

// Writes a plain decimal back from its digits and its count of decimals.
std::string_view decimalText(std::array<char, 64>& buffer, int64_t digits, int decimals) {
  char* end = buffer.data() + buffer.size();
  char* p = end;
  uint64_t rest = digits < 0 ? 0 - static_cast<uint64_t>(digits) : static_cast<uint64_t>(digits);
  for (int d = 0; d < decimals; ++d) {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  *--p = '.';
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (digits < 0) *--p = '-';
  return {p, static_cast<size_t>(end - p)};
}

// The count of significant digits a number's text shows: its mantissa's digits from the first
// that is not zero ("0.0625" has 3, "100000" has 6, "0" has 1).
int significantDigits(std::string_view text) {
  int digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits == 0 ? 1 : digits;
}

// The count of digits after the point of a text without an exponent; -1 when it has one.
int decimalsOf(std::string_view text) {
  if (text.find_first_of("eE") != std::string_view::npos) return -1;
  const size_t point = text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

std::string_view written(std::array<char, 64>& buffer, std::to_chars_result r) {
  if (r.ec != std::errc()) return {};
  return {buffer.data(), static_cast<size_t>(r.ptr - buffer.data())};
}

}  // namespace

template <size_t N>
CompactTexts<N>::CompactTexts(const CompactTexts& other) : slots_(other.slots_), kinds_(other.kinds_) {
  for (size_t f = 0; f < N; ++f) {
    if (kinds_[f] == kText) slots_[f] = reinterpret_cast<uintptr_t>(new std::string(other.ownText(f)));
  }
}

template <size_t N>
CompactTexts<N>::CompactTexts(CompactTexts&& other) noexcept : slots_(other.slots_), kinds_(other.kinds_) {
  other.slots_ = {};
  other.kinds_ = {};
}

template <size_t N>
CompactTexts<N>& CompactTexts<N>::operator=(const CompactTexts& other) {
  if (this != &other) *this = CompactTexts(other);
  return *this;
}

template <size_t N>
CompactTexts<N>& CompactTexts<N>::operator=(CompactTexts&& other) noexcept {
  if (this != &other) {
    for (size_t f = 0; f < N; ++f) clear(f);
    slots_ = other.slots_;
    kinds_ = other.kinds_;
    other.slots_ = {};
    other.kinds_ = {};
  }
  return *this;
}

template <size_t N>
CompactTexts<N>::~CompactTexts() {
  for (size_t f = 0; f < N; ++f) clear(f);
}

template <size_t N>
void CompactTexts<N>::clear(size_t field) {
  if (kinds_[field] == kText) delete reinterpret_cast<std::string*>(slots_[field]);
  slots_[field] = 0;
  kinds_[field] = kEmpty;
}

template <size_t N>
const std::string& CompactTexts<N>::ownText(size_t field) const { return *reinterpret_cast<const std::string*>(slots_[field]); }

template <size_t N>
void CompactTexts<N>::set(size_t field, std::string_view text) {
  if (kinds_[field] == kText) {  // the text may be a view of the one about to be freed
    const std::string own(text);
    clear(field);
    set(field, own);
    return;
  }
  slots_[field] = 0;
  kinds_[field] = kEmpty;
  if (text.empty()) return;
  for (size_t w = 0; w < kWords.size(); ++w) {
    if (text == kWords[w]) {
      kinds_[field] = static_cast<uint8_t>(kWord + w);
      return;
    }
  }
  if (int64_t n = 0; canonicalInteger(text, n)) {
    kinds_[field] = kInteger;
    slots_[field] = std::bit_cast<uint64_t>(n);
    return;
  }
  int64_t digits = 0;
  if (int decimals = 0; canonicalDecimal(text, digits, decimals)) {
    kinds_[field] = static_cast<uint8_t>(kDecimal + decimals);
    slots_[field] = std::bit_cast<uint64_t>(digits);
    return;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) {
    slots_[field] = std::bit_cast<uint64_t>(d);
    TextBuffer buffer;
    kinds_[field] = kShortest;
    if (this->text(field, buffer) == text) return;
    const int digits = significantDigits(text);
    if (digits <= kMaxDigits) {
      kinds_[field] = static_cast<uint8_t>(kPrecision + digits);
      if (this->text(field, buffer) == text) return;
    }
    const int decimals = decimalsOf(text);
    if (decimals >= 0 && decimals <= kMaxDigits) {
      kinds_[field] = static_cast<uint8_t>(kFixed + decimals);
      if (this->text(field, buffer) == text) return;
    }
  }
  // Kept as it stands: "+1", "0.50", "1E5", " 3", words, and everything else.
  kinds_[field] = kText;
  slots_[field] = reinterpret_cast<uintptr_t>(new std::string(text));
}

template <size_t N>
void CompactTexts<N>::copyField(size_t field, const CompactTexts& from) {
  if (this == &from) return;
  clear(field);
  kinds_[field] = from.kinds_[field];
  slots_[field] = kinds_[field] == kText ? reinterpret_cast<uintptr_t>(new std::string(from.ownText(field)))
                                         : from.slots_[field];
}

template <size_t N>
std::string_view CompactTexts<N>::text(size_t field, TextBuffer& buffer) const {
  const uint8_t kind = kinds_[field];
  char* out = buffer.data();
  char* last = buffer.data() + buffer.size();
  switch (kind) {
    case kEmpty:
      return {};
    case kInteger:
      return written(buffer, std::to_chars(out, last, std::bit_cast<int64_t>(slots_[field])));
    case kShortest:
      return written(buffer, std::to_chars(out, last, std::bit_cast<double>(slots_[field])));
    case kText:
      return ownText(field);
    default:
      if (kind < kInteger) return kWords[kind - kWord];
      if (kind > kDecimal) return decimalText(buffer, std::bit_cast<int64_t>(slots_[field]), kind - kDecimal);
      if (kind >= kFixed) {
        return written(buffer, std::to_chars(out, last, std::bit_cast<double>(slots_[field]), std::chars_format::fixed,
                                             kind - kFixed));
      }
      return written(buffer, std::to_chars(out, last, std::bit_cast<double>(slots_[field]),
                                           std::chars_format::general, kind - kPrecision));
  }
}

template <size_t N>
std::string CompactTexts<N>::text(size_t field) const {
  TextBuffer buffer;
  return std::string(text(field, buffer));
}

template <size_t N>
size_t CompactTexts<N>::heapBytes() const {
  size_t n = 0;
  for (size_t f = 0; f < N; ++f) {
    if (kinds_[f] == kText) n += sizeof(std::string) + ownText(f).capacity() + 1;
  }
  return n;
}

// A text maps to one kind and one slot, so equal texts are equal kinds and bits.
template <size_t N>
bool CompactTexts<N>::sameText(size_t field, const CompactTexts& other) const {
  if (kinds_[field] != other.kinds_[field]) return false;
  return kinds_[field] == kText ? ownText(field) == other.ownText(field) : slots_[field] == other.slots_[field];
}

template <size_t N>
bool CompactTexts<N>::operator==(const CompactTexts& other) const {
  for (size_t f = 0; f < N; ++f) {
    if (!sameText(f, other)) return false;
  }
  return true;
}

template class CompactTexts<6>;
template class CompactTexts<8>;

}  // namespace ableton
