/*
 * Turns a session into the bytes of an FL Studio project and saves them under a file name taken
 * from the project. The session is first reduced to a model of channels, patterns, playlist items
 * and tracks, and the model is then written as one run of numbered events behind a short header.
 * Numbers tie the parts together: playlist items name channels and patterns by number, so the
 * whole model must exist before the first event is written. The note writer serves both stages,
 * since its bytes also tell whether two clips can share a pattern.
 */
#include "internal/daw/flstudio/flp_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/display_name.h"
#include "internal/daw/document.h"
#include "internal/daw/file_io.h"
#include "internal/daw/flstudio/flp_binary.h"
#include "internal/daw/flstudio/flp_project.h"
#include "internal/daw/session_assets.h"

namespace daw::flstudio {

namespace {

// Ticks per beat, used for every position and length and also written in the header, so the two
// must agree: 1.5 beats are 144 ticks. It doubles as the one-beat length given to things without a
// usable length.
constexpr int64_t kPPQ = 96;
constexpr const char* kFallbackStem = "Pelmo Converted Project";
constexpr const char* kVersionText = "25.2.5.5055";
constexpr uint32_t kVersionBuild = 5055;
constexpr size_t kPlaylistRecordSize = 80;

int64_t clampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Ticks go into signed 32-bit fields. The value is limited to that range before it is
// converted, so positions that are huge or not numbers at all cannot overflow: NaN counts as 0.
int64_t beatsToTicks(double beats) {
  constexpr double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
  double ticks = beats * static_cast<double>(kPPQ);
  // This test has to come before the limits: comparisons with NaN are false, so it would pass both
  // and reach the integer conversion.
  if (std::isnan(ticks)) return 0;
  ticks = std::round(ticks);
  if (ticks < lo) ticks = lo;
  if (ticks > hi) ticks = hi;
  return static_cast<int64_t>(ticks);
}

int64_t positiveTicks(int64_t ticks) { return ticks <= 0 ? kPPQ : ticks; }

// Tempo in thousandths of a beat per minute, so 128.5 gives 128500. Zero, negative and NaN tempos
// give 120000, and an infinite one is held at 522000.
uint32_t tempoValue(double tempo) {
  double bpm = tempo > 0 ? tempo : 120;  // NaN is not > 0
  if (bpm < 10) bpm = 10;
  if (bpm > 522) bpm = 522;
  return static_cast<uint32_t>(std::round(bpm * 1000));
}

// The tick at which the last note ends, but at least one beat. A note at beat 3 lasting 2 beats
// gives 480.
int64_t notesLengthTicks(const std::vector<MidiNote>& notes) {
  int64_t longest = kPPQ;
  for (const MidiNote& n : notes) longest = std::max(longest, beatsToTicks(n.TimeBeats + n.LengthBeats));
  return longest;
}

// Rounds by adding a half and cutting the fraction, so 99.5 gives 100. The result stays within 1
// to 128: anything under 0.5, and NaN, gives 1, so no note comes out with velocity 0.
uint8_t noteVelocity(double velocity) {
  const double v = velocity + 0.5;
  if (std::isnan(v) || v < 1) return 1;
  if (v >= 128) return 128;
  return static_cast<uint8_t>(std::trunc(v));
}

// The channels of a project made from a session: numbered from 0 as they are made, one per sample.
struct channelMaker {
  FlpProject& model;
  // Keyed by the exact path text. Channels made without a sample are not entered here, so they are
  // not shared through it.
  std::map<std::string, int64_t> bySample;

  // The sample's channel (made on first use), or a new channel without a sample; gives its number.
  int64_t ensure(const std::string& name, const std::string& samplePath);
};

int64_t channelMaker::ensure(const std::string& name, const std::string& samplePath) {
  if (!samplePath.empty()) {
    if (auto it = bySample.find(samplePath); it != bySample.end()) return it->second;
  }
  FlpChannel channel;
  // Channels are only added, so the current count is the next free number and the numbers have no
  // gaps.
  channel.iid = static_cast<int64_t>(model.channels.size());
  const std::string numbered = "Channel " + std::to_string(channel.iid + 1);
  // The given name wins, then one drawn from the sample's path, then the number counted from 1. A
  // sample used again keeps the name of its first use.
  if (!base::trimSpace(name).empty()) {
    channel.name = name;
  } else if (samplePath.empty()) {
    channel.name = numbered;
  } else {
    channel.name = safeDisplayName(samplePath, numbered);
  }
  channel.samplePath = samplePath;
  const int64_t iid = channel.iid;
  model.channels.emplace(iid, std::move(channel));
  if (!samplePath.empty()) bySample.emplace(samplePath, iid);
  return iid;
}

// The notes a pattern plays, as its file holds them: two clips of equal content are one pattern.
std::string writeNotes(const FlpPattern& pattern);

FlpProject buildProjectModel(const Session& session) {
  FlpProject model;
  channelMaker channels{model, {}};
  // Each pattern by its content (channel and notes): a clip placed again and again, as most are,
  // is one pattern placed again and again, as a producer makes it in FL Studio.
  std::map<std::string, int64_t> patternsByContent;
  for (const Track& track : session.Tracks) {
    if (track.Kind == "master" || track.Kind == "return" || track.Kind == "group") continue;
    // Counts only the tracks that are kept, so a skipped master or group leaves no gap in the
    // playlist.
    const int64_t t = static_cast<int64_t>(model.tracks.size());
    model.tracks.push_back(FlpTrack{t, fallbackName(track.Name, "Track " + std::to_string(t + 1))});
    // The track's notes are played by one channel of its own, named after it, as the track plays
    // one instrument.
    std::optional<int64_t> trackChannel;
    for (size_t j = 0; j < track.Clips.size(); ++j) {
      const Clip& clip = track.Clips[j];
      if (clip.Disabled) continue;
      if (clip.Kind == "audio") {
        // Without a path, each such clip would get a new channel with nothing to play.
        if (base::trimSpace(clip.AudioRef).empty()) continue;
        const int64_t channel = channels.ensure(fallbackName(clip.Name, track.Name), clip.AudioRef);
        // The bare channel number marks this item as a sample; patterns are told apart by
        // kPatternItemBase being added to theirs.
        model.items.push_back(FlpPlaylistItem{beatsToTicks(clip.StartBeats), channel,
                                              positiveTicks(beatsToTicks(clip.LengthBeats)), t});
      } else if (clip.Kind == "midi") {
        std::string name = clip.Name;
        if (base::trimSpace(name).empty()) {
          // The number is the clip's place among all the track's clips, counting audio and
          // disabled ones, so a lone MIDI clip in third place is "Pattern 3".
          name = fallbackName(track.Name, "MIDI") + " Pattern " + std::to_string(j + 1);
        }
        int64_t length = positiveTicks(beatsToTicks(clip.LengthBeats));
        // One beat is also what a missing length was turned into, so here the notes decide: a
        // one-beat clip whose notes run to beat 4 becomes 384 ticks.
        if (length == kPPQ && !clip.MidiNotes.empty()) length = notesLengthTicks(clip.MidiNotes);
        // Made at the first enabled MIDI clip, so a track with audio alone gets no empty channel.
        if (!trackChannel) trackChannel = channels.ensure(track.Name, "");
        FlpPattern pattern;
        pattern.name = std::move(name);
        pattern.lengthTicks = length;
        pattern.notes = clip.MidiNotes;
        pattern.noteChannels.assign(pattern.notes.size(), *trackChannel);
        // The channel number in front keeps patterns without notes apart, as their note bytes are
        // empty on every track. Name and length are left out, so clips that differ only in those
        // share a pattern, which keeps the first clip's name.
        std::string content = std::to_string(*trackChannel) + ":" + writeNotes(pattern);
        // Pattern numbers start at 1. The number is worked out before the insertion and is used
        // only if the content is new.
        auto [known, added] = patternsByContent.try_emplace(std::move(content), static_cast<int64_t>(model.patterns.size()) + 1);
        if (added) {
          pattern.iid = known->second;
          model.patterns.emplace(pattern.iid, std::move(pattern));
        } else {
          // A longer placement of the same notes makes the pattern as long as it.
          FlpPattern& same = model.patterns.at(known->second);
          same.lengthTicks = std::max(same.lengthTicks, length);
        }
        model.items.push_back(FlpPlaylistItem{beatsToTicks(clip.StartBeats), kPatternItemBase + known->second, length, t});
      }
    }
  }
  // Audio files that no clip has placed still get a channel, numbered after those of the tracks.
  for (const Asset& asset : session.Assets) {
    if (asset.Path.empty() || !IsAudioPath(asset.Path) || channels.bySample.count(asset.Path) != 0) continue;
    channels.ensure("", asset.Path);
  }
  if (model.tracks.empty()) model.tracks.push_back(FlpTrack{0, "Track 1"});
  return model;
}

// ---- event writers ----------------------------------------------------------------------

void writeU8(std::string& out, uint8_t id, uint8_t value) {
  appendU8(out, id);
  appendU8(out, value);
}

// Keeps the low 16 bits without limiting the value, so 65536 would be written as 0. Callers must
// pass numbers that fit.
void writeU16(std::string& out, uint8_t id, int64_t value) {
  appendU8(out, id);
  appendU16(out, static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF));
}

void writeU32(std::string& out, uint8_t id, int64_t value) {
  appendU8(out, id);
  appendU32(out, static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFF));
}

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// The loop tests at its end so that 0 still writes one byte.
void writeVarInt(std::string& out, uint64_t value) {
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    appendU8(out, b);
  } while (value != 0);
}

void writeData(std::string& out, uint8_t id, std::string_view data) {
  appendU8(out, id);
  writeVarInt(out, data.size());
  out.append(data);
}

void writeTextASCII(std::string& out, uint8_t id, std::string_view text) {
  std::string data(text);
  // The terminator belongs to the data and is counted in its length, so the 11 characters of
  // kVersionText are written with length 12.
  data += '\0';
  writeData(out, id, data);
}

// The text and a terminating U+0000 as UTF-16LE; bytes that are not valid UTF-8 become U+FFFD.
std::string utf16Bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  while (!text.empty()) {
    const base::DecodedRune r = base::decodeRune(text);
    text.remove_prefix(r.size);
    const char32_t c = r.rune;
    // Code points above U+FFFF take two units: for U+1F600 v is F600, which gives D83D and DE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      appendU16(out, static_cast<uint16_t>(0xD800 + (v >> 10)));
      appendU16(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      appendU16(out, static_cast<uint16_t>(c));
    }
  }
  appendU16(out, 0);
  return out;
}

void writeTextUTF16(std::string& out, uint8_t id, std::string_view text) { writeData(out, id, utf16Bytes(text)); }

// Writes 24 bytes per note, in the order the clip holds them. buildProjectModel compares these
// bytes, so a field added here also decides which clips share a pattern.
std::string writeNotes(const FlpPattern& pattern) {
  std::string out;
  out.reserve(pattern.notes.size() * 24);
  for (size_t i = 0; i < pattern.notes.size(); ++i) {
    const MidiNote& n = pattern.notes[i];
    const int64_t channel = i < pattern.noteChannels.size() ? pattern.noteChannels[i] : 0;
    int64_t length = beatsToTicks(n.LengthBeats);
    // A note that rounds to no length is written one beat long.
    if (length <= 0) length = kPPQ;
    appendI32(out, static_cast<int32_t>(beatsToTicks(n.TimeBeats)));
    appendU16(out, 0);
    appendU16(out, static_cast<uint16_t>(clampInt(channel, 0, 65535)));
    appendI32(out, static_cast<int32_t>(length));
    appendU16(out, static_cast<uint16_t>(clampInt(n.Pitch, 0, 131)));
    appendU16(out, 0);
    for (uint8_t b : {120, 0, 64, 0, 64}) appendU8(out, b);
    appendU8(out, noteVelocity(n.Velocity));
    appendU8(out, 128);
    appendU8(out, 128);
  }
  return out;
}

// The playlist's records as the version the file names (kVersionText) writes them: 80 bytes each.
// Every placement plays what it places from its beginning: the part's start and end are unset,
// -1 for a pattern and -1.0 for a sample, as FL Studio writes them for an uncut clip.
std::string writePlaylist(const std::vector<FlpPlaylistItem>& items) {
  std::string out;
  out.reserve(items.size() * kPlaylistRecordSize);
  for (const FlpPlaylistItem& item : items) {
    appendI32(out, static_cast<int32_t>(item.positionTicks));
    // The base is written in every record, for samples as well; the next field is a pattern when
    // it is at or above this value, otherwise a channel.
    appendU16(out, static_cast<uint16_t>(kPatternItemBase));
    appendU16(out, static_cast<uint16_t>(clampInt(item.itemIndex, 0, 65535)));
    appendI32(out, static_cast<int32_t>(item.lengthTicks));
    // Tracks count down from 499: track 0 is written as 499 and track 3 as 496. From index 499 on,
    // all share the value 0.
    appendU16(out, static_cast<uint16_t>(clampInt(499 - item.trackIndex, 0, 499)));
    appendU16(out, 0);
    appendU16(out, 120);
    appendU16(out, 64);
    for (uint8_t b : {64, 100, 128, 128}) appendU8(out, b);
    // Both forms take eight bytes, so the record size holds, but the bits of -1 and -1.0 differ.
    if (item.itemIndex >= kPatternItemBase) {
      appendI32(out, -1);
      appendI32(out, -1);
    } else {
      appendF32(out, -1.0f);
      appendF32(out, -1.0f);
    }
    appendI32(out, 1);
    out.append(16, '\0');
    appendF32(out, 1.0f);
    out.append(8, '\0');
    appendF64(out, 1.0);
    out.append(8, '\0');
  }
  return out;
}

// A 70-byte record in which only the track number, counted from 1, varies. The name is not in it;
// MarshalProject writes that as the event right after.
std::string writeTrackData(const FlpTrack& track) {
  std::string out;
  out.reserve(70);
  appendI32(out, static_cast<int32_t>(clampInt(track.index + 1, 0, std::numeric_limits<int32_t>::max())));
  for (uint8_t b : {0x48, 0x51, 0x56, 0x00}) appendU8(out, b);
  appendU32(out, 0);
  appendU8(out, 1);
  appendF32(out, 1.0f);
  appendI32(out, -16);
  appendU8(out, 0);
  appendU32(out, 0);
  appendU32(out, 0);
  appendU32(out, 5);
  appendU32(out, 0);
  appendU32(out, 1);
  appendU32(out, 0);
  appendU8(out, 0);
  appendU8(out, 0);
  out.append(22, '\0');
  return out;
}

// Tries the given project name, then the session's, then the fixed fallback, so the stem is never
// empty.
std::string chooseStem(const std::string& projectName, const Session& session) {
  std::string stem = SafeFileStem(projectName);
  if (stem.empty()) stem = SafeFileStem(session.ProjectName);
  if (stem.empty()) stem = kFallbackStem;
  return stem;
}

}  // namespace

base::Result<std::string> MarshalProject(const Session* session) {
  if (session == nullptr) return base::Error::New("session is required");
  const FlpProject model = buildProjectModel(*session);

  std::string events;
  writeTextASCII(events, 199, kVersionText);
  writeU32(events, 159, kVersionBuild);
  writeU8(events, 28, 1);
  writeU32(events, 156, tempoValue(session->Tempo));
  writeU8(events, 26, 1);
  // A blank name writes no event at all.
  if (!base::trimSpace(session->ProjectName).empty()) writeTextUTF16(events, 194, session->ProjectName);
  writeTextUTF16(events, 202, "");
  // The map is walked in rising number order, so equal sessions give the same bytes. The number
  // event comes before the pattern's name, length and notes to say which pattern they belong to.
  for (const auto& [iid, p] : model.patterns) {
    writeU16(events, 65, p.iid);
    writeTextUTF16(events, 193, p.name);
    writeU32(events, 164, p.lengthTicks);
    writeData(events, 224, writeNotes(p));
    writeU16(events, 65, p.iid);
  }
  for (const auto& [iid, c] : model.channels) {
    writeU16(events, 64, c.iid);
    writeU8(events, 21, 0);
    writeTextUTF16(events, 192, c.name);
    writeTextUTF16(events, 196, c.samplePath);
  }
  writeU16(events, 99, 1);
  writeTextUTF16(events, 241, "Arrangement");
  if (!model.items.empty()) writeData(events, 233, writePlaylist(model.items));
  for (const FlpTrack& t : model.tracks) {
    writeData(events, 238, writeTrackData(t));
    writeTextUTF16(events, 239, t.name);
  }
  writeU16(events, 100, 0);

  // The length field below has 32 bits. Stopping here means its conversion cannot cut the size
  // short.
  if (events.size() > std::numeric_limits<uint32_t>::max()) {
    return base::Error::New("FL Studio event data is too large to write");
  }
  std::string out = "FLhd";
  // The header body is 6 bytes: the three 16-bit values that follow.
  appendU32(out, 6);
  appendU16(out, 0);
  appendU16(out, static_cast<uint16_t>(model.channels.size() & 0xFFFF));
  appendU16(out, static_cast<uint16_t>(kPPQ));
  out += "FLdt";
  appendU32(out, static_cast<uint32_t>(events.size() & 0xFFFFFFFF));
  out += events;
  return out;
}

// Gives back the path of the written file. The project is written last, so a failure while copying
// assets leaves no new project file, though the folder and files already copied stay.
base::Result<std::string> WriteProject(const std::string& folder, const std::string& projectName,
                                       const Session* session) {
  // Tested here as well as in MarshalProject, because chooseStem and the asset copy use the
  // session first.
  if (session == nullptr) return base::Error::New("session is required");
  const std::string stem = chooseStem(projectName, *session);
  if (auto err = makeDirs(folder, 0755)) return err;
  if (auto err = CopySessionAssets(folder, *session)) return err;
  auto bytes = MarshalProject(session);
  if (!bytes.ok()) return bytes.error();
  // With an empty folder, joining with a slash would point at the root directory, so the bare file
  // name is used.
  const std::string path = folder.empty() ? stem + ".flp" : base::cleanPath(folder + "/" + stem + ".flp");
  if (auto err = writeFileBytes(path, *bytes, 0644)) return err;
  return path;
}

}  // namespace daw::flstudio
