/*
 * Answers where the walk stands by comparing names on the stack of open elements, and tells which
 * element names start a track. The queries look at the first depth_ entries of stack_ only, since
 * the strings beyond are leftovers kept for their storage. Whether "MasterTrack" counts as the
 * main track depends on the state at the moment of the call, so the same name can give another
 * answer later in one read.
 */
#include "internal/ableton/set_reader_state.h"

#include "internal/base/unicode.h"

namespace ableton {

std::string copiedText(std::string_view text) { return std::string(base::utf8Prefix(text, kMaxCopiedTextBytes)); }

namespace {

// The track type of the current names of track elements.
std::string_view currentTrackTypeOf(std::string_view element) {
  // Most elements are no track: every track element's name ends in "Track".
  if (element.size() < 8 || element.back() != 'k' || !element.ends_with("Track")) return {};
  if (element == "AudioTrack") return "audio";
  if (element == "MidiTrack") return "midi";
  if (element == "GroupTrack") return "group";
  if (element == "ReturnTrack") return "return";
  if (element == "MainTrack") return "main";
  return {};
}

}  // namespace

std::string_view setReaderState::parent() const {
  return depth_ >= 2 ? std::string_view(stack_[depth_ - 2]) : std::string_view();
}

bool setReaderState::parentIs(std::string_view name) const { return depth_ >= 2 && stack_[depth_ - 2] == name; }

bool setReaderState::inside(std::string_view name) const {
  for (size_t i = depth_; i > 0; --i) {
    if (stack_[i - 1] == name) return true;
  }
  return false;
}

bool setReaderState::endsWith(std::initializer_list<std::string_view> names) const {
  if (depth_ < names.size()) return false;
  size_t i = depth_ - names.size();
  for (std::string_view name : names) {
    if (stack_[i++] != name) return false;
  }
  return true;
}

std::string_view setReaderState::trackTypeOf(std::string_view name) const {
  if (name.size() < 8 || name.back() != 'k') return {};
  if (name == "MasterTrack") return masterTrackIsMainTrack() ? "main" : "";
  return currentTrackTypeOf(name);
}

bool setReaderState::isTrackElement(std::string_view name) const { return !trackTypeOf(name).empty(); }

// The 3 extra levels are the track, "DeviceChain" and "Mixer", so a tail of one name needs at
// least four open elements. Without that check, mixer - 2 would wrap around below zero and index
// past the stack.
bool setReaderState::isBelowMainTrackMixer(std::initializer_list<std::string_view> tail) const {
  if (depth_ < tail.size() + 3) return false;
  size_t i = depth_ - tail.size();
  for (std::string_view name : tail) {
    if (stack_[i++] != name) return false;
  }
  const size_t mixer = depth_ - tail.size() - 1;
  if (stack_[mixer] != "Mixer" || stack_[mixer - 1] != "DeviceChain") return false;
  std::string_view track = stack_[mixer - 2];
  return track == "MainTrack" || (track == "MasterTrack" && masterTrackIsMainTrack());
}

}  // namespace ableton
