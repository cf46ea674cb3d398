// Values of a record kept compact: a large set holds hundreds of thousands of notes and
// automation points, and two models of it (the head's and the working set's) are in memory at
// once during a status.
//
// Every value keeps the exact text of the attribute it came from, as the rest of the model
// does, but not as a string: a text that a number writes back to byte for byte ("0.25",
// "0.33333333333333331", "64") is kept as that number and the way to write it, a few words
// ("true", "false", an automation point's kind) as a mark, and only other texts as a string of
// their own. So a record is one flat block of numbers with no allocation, and its text comes
// back exactly as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ableton {

template <size_t N>
class CompactTexts {
 public:
  static constexpr size_t kFieldCount = N;

  // Room for a value written back from its number.
  using TextBuffer = std::array<char, 64>;

  CompactTexts() = default;
  CompactTexts(const CompactTexts& other);
  CompactTexts(CompactTexts&& other) noexcept;
  CompactTexts& operator=(const CompactTexts& other);
  CompactTexts& operator=(CompactTexts&& other) noexcept;
  ~CompactTexts();

  // Keeps the text of one value (empty: the value is not set).
  void set(size_t field, std::string_view text);
  // Takes one value of another record, as kept there.
  void copyField(size_t field, const CompactTexts& from);

  bool empty(size_t field) const { return kinds_[field] == kEmpty; }
  // The value's text exactly as it was set; a view of buffer, of the record or of a constant.
  std::string_view text(size_t field, TextBuffer& buffer) const;
  std::string text(size_t field) const;

  // Heap bytes beyond the record itself (texts that are not numbers).
  size_t heapBytes() const;

  // True when one value's text is the same in both records.
  bool sameText(size_t field, const CompactTexts& other) const;
  // Equal when every text is equal.
  bool operator==(const CompactTexts& other) const;

 private:
  // How a value is kept. A word is one of a fixed list (kWord + its index). A number's kind says
  // how it is written back: as an integer, in the shortest form that reads back to it, with a
  // given count of significant digits (kPrecision + digits, as printf's "%.*g" does) or of
  // decimals (kFixed + decimals, as "%.*f" does: "12.50"). A plain decimal of at most 18 digits
  // ("0.25", "-12.50") is kept exactly as its digits and its count of decimals (kDecimal +
  // decimals): most values of a set are such, and they then need no conversion to or from a
  // double.
  enum Kind : uint8_t {
    kEmpty = 0,
    kWord = 1,
    kInteger = 16,
    kShortest,
    kPrecision,
    kFixed = 100,
    kDecimal = 160,
    kText = 255
  };
  static constexpr int kMaxDigits = 40;

  void clear(size_t field);
  const std::string& ownText(size_t field) const;

  // Per field: the number's bits, or the address of its own text for kText.
  std::array<uint64_t, N> slots_{};
  std::array<uint8_t, N> kinds_{};
};

extern template class CompactTexts<6>;
extern template class CompactTexts<8>;

}  // namespace ableton
