// One note of a MIDI clip, kept compact (compact_texts.h): one flat record of 72 bytes.
#pragma once

#include <array>
#include <string_view>

#include "internal/ableton/compact_texts.h"

namespace ableton {

class MidiNote : public CompactTexts<8> {
 public:
  // The note's values, in the order of their JSON keys.
  enum Field : uint8_t { IsEnabled, ID, KeyTrackID, Pitch, Time, Duration, Velocity, OffVelocity };

  MidiNote() = default;
  // A note of the given texts, in field order.
  explicit MidiNote(const std::array<std::string_view, kFieldCount>& texts) {
    for (size_t f = 0; f < kFieldCount; ++f) set(f, texts[f]);
  }

  bool operator==(const MidiNote& other) const = default;
};

}  // namespace ableton
