// Builds FL Studio project bytes for tests, event by event, so that reader fixtures show
// exactly the bytes they exercise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

class FlpBuilder {
 public:
  // Header fields; the header length grows the header with zero bytes past its 6 usual ones.
  FlpBuilder& ppq(uint16_t value);
  FlpBuilder& headerLength(uint32_t value);
  FlpBuilder& channelCount(uint16_t value);

  FlpBuilder& byteEvent(uint8_t id, uint8_t value);
  FlpBuilder& wordEvent(uint8_t id, uint16_t value);
  FlpBuilder& dwordEvent(uint8_t id, uint32_t value);
  // An event with a variable-length size prefix and the bytes.
  FlpBuilder& dataEvent(uint8_t id, std::string_view data);
  // 8-bit text with a terminating 0 byte.
  FlpBuilder& textEvent(uint8_t id, std::string_view text);
  // UTF-8 text written as UTF-16LE with a terminating 0 unit.
  FlpBuilder& utf16Event(uint8_t id, std::string_view utf8);
  // Bytes appended to the event data as they are (for malformed streams).
  FlpBuilder& raw(std::string_view bytes);

  // The whole file: "FLhd", header, "FLdt", the event-data length and the events.
  std::string build() const;
  // Only the event data.
  const std::string& events() const { return events_; }

 private:
  uint16_t ppq_ = 96;
  uint32_t headerLength_ = 6;
  uint16_t channels_ = 0;
  std::string events_;
};

// One 24-byte note record, played by the given channel.
std::string flpNote(int32_t positionTicks, int32_t lengthTicks, uint16_t key, uint8_t velocity, uint16_t channel = 0);
// One 20-byte note record as FL Studio 8 writes it: the key in one byte, the velocity at byte 17.
std::string flpOldNote(int32_t positionTicks, int32_t lengthTicks, uint8_t key, uint8_t velocity, uint16_t channel = 0);
// One playlist record of the given size (60 or 32 bytes).
std::string flpPlaylistItem(int32_t positionTicks, uint16_t itemIndex, int32_t lengthTicks, uint16_t trackField,
                            size_t size = 60);
// A track-data value starting with the track number.
std::string flpTrackData(int32_t number);
// Little-endian encodings.
std::string le16(uint16_t v);
std::string le32(uint32_t v);
// UTF-8 text as UTF-16LE with a terminating 0 unit (ASCII and the BMP are enough for tests;
// four-byte characters become surrogate pairs).
std::string utf16le(std::string_view utf8);

}  // namespace testing_support
