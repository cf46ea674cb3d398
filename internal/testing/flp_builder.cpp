/*
 * Assembles project bytes in memory: free functions encode single values and records, and the
 * builder strings events together. Event methods append to events_ in call order and return the
 * builder for chaining, while the header setters only store numbers. build() then writes both
 * chunks without changing the builder, so it can be called again after more events. Ids and sizes
 * are not checked against each other, so the caller must pair them.
 */
#include "internal/testing/flp_builder.h"

#include "internal/base/unicode.h"

namespace testing_support {

std::string le16(uint16_t v) {
  std::string out;
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
  return out;
}

std::string le32(uint32_t v) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const base::DecodedRune r = base::decodeRune(utf8);
    utf8.remove_prefix(r.size);
    if (r.rune >= 0x10000) {
      // For U+1F600 this leaves 0xF600: the upper bits, 0x3D, give 0xD83D and the low ten, 0x200,
      // give 0xDE00.
      const char32_t v = r.rune - 0x10000;
      out += le16(static_cast<uint16_t>(0xD800 + (v >> 10)));
      out += le16(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out += le16(static_cast<uint16_t>(r.rune));
    }
  }
  out += le16(0);
  return out;
}

// Byte offsets: position 0, the constant 4, channel 6, length 8, key 12, seven zero bytes from 14,
// velocity 21, then two zero bytes, 24 in all.
std::string flpNote(int32_t positionTicks, int32_t lengthTicks, uint16_t key, uint8_t velocity, uint16_t channel) {
  std::string out = le32(static_cast<uint32_t>(positionTicks));
  out += le16(0x4000) + le16(channel);
  out += le32(static_cast<uint32_t>(lengthTicks));
  out += le16(key);
  out.append(7, '\0');
  out += static_cast<char>(velocity);
  out.append(2, '\0');
  return out;
}

std::string flpOldNote(int32_t positionTicks, int32_t lengthTicks, uint8_t key, uint8_t velocity, uint16_t channel) {
  std::string out = le32(static_cast<uint32_t>(positionTicks));
  out += le16(0x4000) + le16(channel);
  out += le32(static_cast<uint32_t>(lengthTicks));
  // Key, fine pitch, release, MIDI channel, pan, velocity, the two modulation values.
  for (const uint8_t b : {key, uint8_t{120}, uint8_t{64}, uint8_t{0}, uint8_t{64}, velocity, uint8_t{128}, uint8_t{128}}) {
    out += static_cast<char>(b);
  }
  return out;
}

std::string flpPlaylistItem(int32_t positionTicks, uint16_t itemIndex, int32_t lengthTicks, uint16_t trackField,
                            size_t size) {
  std::string out = le32(static_cast<uint32_t>(positionTicks));
  out += le16(20480);
  out += le16(itemIndex);
  out += le32(static_cast<uint32_t>(lengthTicks));
  out += le16(trackField);
  // The fields above take 14 bytes and zeros fill the rest; a size under 14 would cut into them.
  out.resize(size, '\0');
  return out;
}

std::string flpTrackData(int32_t number) {
  std::string out = le32(static_cast<uint32_t>(number));
  out.resize(70, '\0');
  return out;
}

FlpBuilder& FlpBuilder::ppq(uint16_t value) {
  ppq_ = value;
  return *this;
}

FlpBuilder& FlpBuilder::headerLength(uint32_t value) {
  headerLength_ = value;
  return *this;
}

FlpBuilder& FlpBuilder::channelCount(uint16_t value) {
  channels_ = value;
  return *this;
}

FlpBuilder& FlpBuilder::byteEvent(uint8_t id, uint8_t value) {
  events_ += static_cast<char>(id);
  events_ += static_cast<char>(value);
  return *this;
}

FlpBuilder& FlpBuilder::wordEvent(uint8_t id, uint16_t value) {
  events_ += static_cast<char>(id);
  events_ += le16(value);
  return *this;
}

FlpBuilder& FlpBuilder::dwordEvent(uint8_t id, uint32_t value) {
  events_ += static_cast<char>(id);
  events_ += le32(value);
  return *this;
}

FlpBuilder& FlpBuilder::dataEvent(uint8_t id, std::string_view data) {
  events_ += static_cast<char>(id);
  uint64_t n = data.size();
  do {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02. The loop runs once even for empty data, whose size is a single 0 byte.
    uint8_t b = n & 0x7F;
    n >>= 7;
    if (n != 0) b |= 0x80;
    events_ += static_cast<char>(b);
  } while (n != 0);
  events_.append(data);
  return *this;
}

FlpBuilder& FlpBuilder::textEvent(uint8_t id, std::string_view text) {
  std::string data(text);
  // The size prefix counts this byte: "abc" is written with size 4.
  data += '\0';
  return dataEvent(id, data);
}

FlpBuilder& FlpBuilder::utf16Event(uint8_t id, std::string_view utf8) { return dataEvent(id, utf16le(utf8)); }

FlpBuilder& FlpBuilder::raw(std::string_view bytes) {
  events_.append(bytes);
  return *this;
}

std::string FlpBuilder::build() const {
  std::string out = "FLhd";
  out += le32(headerLength_);
  std::string header = le16(0) + le16(channels_) + le16(ppq_);
  // A length of 10 adds 4 zero bytes here. A length of 4 adds none, and the resize below then
  // drops ppq_, the last two bytes.
  if (headerLength_ > header.size()) header.resize(headerLength_, '\0');
  out += header;
  out.resize(8 + headerLength_);  // a header shorter than 6 bytes cuts into the fixed fields
  out += "FLdt";
  out += le32(static_cast<uint32_t>(events_.size()));
  out += events_;
  return out;
}

}  // namespace testing_support
