// One note of a MIDI clip, kept compact: a large set holds hundreds of thousands of notes, and
// two models of it (the head's and the working set's) are in memory at once during a status.
//
// Every value keeps the exact text of the attribute it came from, as the rest of the model
// does, but not as a string: a text that a number writes back to byte for byte ("0.25",
// "0.33333333333333331", "64") is kept as that number and the way to write it, "true" and
// "false" as a mark, and only other texts as a string of their own. So a note is one flat
// record of 72 bytes with no allocation, and its text comes back exactly as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ableton {

class MidiNote {
 public:
  // The note's values, in the order of their JSON keys.
  enum Field : uint8_t { IsEnabled, ID, KeyTrackID, Pitch, Time, Duration, Velocity, OffVelocity };
  static constexpr size_t kFieldCount = 8;

  // Room for a value written back from its number.
  using TextBuffer = std::array<char, 64>;

  MidiNote() = default;
  // A note of the given texts, in field order.
  explicit MidiNote(const std::array<std::string_view, kFieldCount>& texts);
  MidiNote(const MidiNote& other);
  MidiNote(MidiNote&& other) noexcept;
  MidiNote& operator=(const MidiNote& other);
  MidiNote& operator=(MidiNote&& other) noexcept;
  ~MidiNote();

  // Keeps the text of one value (empty: the value is not set).
  void set(Field field, std::string_view text);
  // Takes one value of another note, as kept there.
  void copyField(Field field, const MidiNote& from);

  bool empty(Field field) const { return kinds_[field] == kEmpty; }
  // The value's text exactly as it was set; a view of buffer or of the note.
  std::string_view text(Field field, TextBuffer& buffer) const;
  std::string text(Field field) const;

  // Heap bytes beyond the record itself (texts that are not numbers).
  size_t heapBytes() const;

  // True when one value's text is the same in both notes.
  bool sameText(Field field, const MidiNote& other) const;
  // Equal when every text is equal.
  bool operator==(const MidiNote& other) const;

 private:
  // How a value is kept. A number's kind says how it is written back: as an integer, in the
  // shortest form that reads back to it, with a given count of significant digits
  // (kPrecision + digits, as printf's "%.*g" does) or of decimals (kFixed + decimals, as
  // "%.*f" does: "12.50").
  enum Kind : uint8_t { kEmpty = 0, kTrue, kFalse, kInteger, kShortest, kPrecision, kFixed = 100, kText = 255 };
  static constexpr int kMaxDigits = 40;

  void clear(Field field);
  const std::string& ownText(Field field) const;

  // Per field: the number's bits, or the address of its own text for kText.
  std::array<uint64_t, kFieldCount> slots_{};
  std::array<uint8_t, kFieldCount> kinds_{};
};

}  // namespace ableton
