#include "internal/daw/flstudio/flp_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/daw/display_name.h"
#include "internal/daw/file_io.h"
#include "internal/daw/sample_files.h"
#include "internal/daw/flstudio/flp_binary.h"
#include "internal/daw/flstudio/flp_project.h"

namespace daw::flstudio {

namespace {

// One event of the stream: its identifier and its value bytes (a view into the file's bytes).
struct flpEvent {
  uint8_t id = 0;
  std::string_view value;
};

// Where the event data lies in the file, and the file's resolution.
struct eventSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  int64_t ppq = 96;
};

constexpr uint64_t kMinimumFileSize = 22;
constexpr size_t kLongPlaylistRecord = 60;
constexpr size_t kShortPlaylistRecord = 32;
constexpr size_t kLongestPlaylistRecord = 80;
constexpr size_t kOldestPlaylistRecord = 28;
// The playlist's track field counts down from this value for the first track (from the second for
// projects before FL Studio 12.9.1, which had 199 tracks).
constexpr int64_t kTrackFieldBase = 499;
constexpr int64_t kOldTrackFieldBase = 198;
// FL Studio 8 and 9 count a pattern's row down from this value: pattern 1 lies at 998.
constexpr int64_t kPatternRowBase = 999;
constexpr double kNoteOffVelocity = 64;
// Every placement of a pattern carries a copy of its notes, so a small file with one large
// pattern placed many times could demand memory far beyond its own size. Real projects stay
// far below this many notes in all.
constexpr size_t kMaxPlacedNotes = 1'000'000;
// Each placement also copies its pattern's name, or its channel's name and sample path. The
// texts of real projects are short; a long one placed many times is refused rather than copied
// into every placement: the copies may take a fixed allowance and a multiple of the file's size.
constexpr size_t kPlacedTextAllowance = size_t{16} << 20;
constexpr size_t kPlacedTextPerFileByte = 32;
constexpr const char* kTooMuchPlacedText =
    "FL Studio project repeats its pattern names and sample paths in its playlist more than Pelmo reads";
constexpr const char* kTooManyNotesWarning =
    "(the project places more pattern notes than Pelmo reads)";

base::Result<eventSpan> parseHeader(std::string_view data) {
  // All offsets are computed in 64 bits: the header's lengths are 32-bit and may be anything.
  const uint64_t size = data.size();
  if (size < kMinimumFileSize || data.substr(0, 4) != "FLhd") return base::Error::New("not an FL Studio project");
  const uint64_t headerLength = readU32(data, 4);
  if (size < headerLength + 16) return base::Error::New("truncated FL Studio project");
  eventSpan span;
  span.ppq = readU16(data, 12);
  if (span.ppq == 0) span.ppq = 96;
  const uint64_t dataTag = 8 + headerLength;
  if (data.substr(dataTag, 4) != "FLdt") return base::Error::New("FL Studio data chunk missing");
  const uint64_t eventLength = readU32(data, dataTag + 4);
  span.begin = dataTag + 8;
  span.end = span.begin + eventLength;
  if (size < span.end) return base::Error::New("truncated FL Studio event data");
  return span;
}

// Reads the event at pos and moves pos past it. The events are visited in place rather than
// collected, so memory does not grow with the number of events in the file.
base::Error nextEvent(std::string_view data, uint64_t& pos, uint64_t end, flpEvent& ev) {
  ev.id = static_cast<uint8_t>(data[pos]);
  ++pos;
  uint64_t length;
  if (ev.id < kWordEvents) {
    length = 1;
  } else if (ev.id < kDwordEvents) {
    length = 2;
  } else if (ev.id < kDataEvents) {
    length = 4;
  } else {
    length = 0;
    unsigned shift = 0;
    for (;;) {
      if (pos >= end) return base::Error::New("truncated FL Studio varint");
      const uint8_t b = static_cast<uint8_t>(data[pos]);
      ++pos;
      if (shift < 64) length |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
  }
  if (length > end - pos) return base::Error::New("truncated FL Studio event value");
  ev.value = data.substr(pos, length);
  pos += length;
  return {};
}

double ticksToBeats(int64_t ticks, int64_t ppq) {
  if (ppq <= 0) ppq = 96;
  if (ticks <= 0) return 0;
  const double beats = static_cast<double>(ticks) / static_cast<double>(ppq);
  return std::round(beats * 1000000.0) / 1000000.0;
}

// The version that saved the file (event 199, "major.minor.patch.build"); 0.0.0 when absent.
struct flpVersion {
  int major = 0, minor = 0, patch = 0;
  bool known() const { return major > 0; }
  bool before(int otherMajor, int otherMinor, int otherPatch) const {
    if (major != otherMajor) return major < otherMajor;
    if (minor != otherMinor) return minor < otherMinor;
    return patch < otherPatch;
  }
};

flpVersion parseVersion(std::string_view text) {
  flpVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  size_t at = 0;
  for (int* part : parts) {
    int value = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000) {
      value = value * 10 + (text[at] - '0');
      digits = true;
      ++at;
    }
    if (!digits) break;
    *part = value;
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return v;
}

// Note records. Both layouts begin alike: position, flags, the channel that plays the note,
// length, key. FL Studio 8 and before write 20 bytes, the key in one byte followed by the fine
// pitch, release, MIDI channel, pan and velocity; later versions 24, the key in two bytes and two
// of the note's group before those.
struct noteLayout {
  size_t size;
  size_t velocityAt;
  bool wideKey;
};
constexpr noteLayout kNoteLayout{24, 21, true};
constexpr noteLayout kOldNoteLayout{20, 17, false};

const noteLayout& noteLayoutFor(const flpVersion& version) {
  return version.known() && version.major <= 8 ? kOldNoteLayout : kNoteLayout;
}

void appendNotes(std::string_view value, int64_t ppq, const noteLayout& layout, FlpPattern& pattern) {
  pattern.notes.reserve(pattern.notes.size() + value.size() / layout.size);
  pattern.noteChannels.reserve(pattern.notes.capacity());
  for (size_t at = 0; value.size() - at >= layout.size; at += layout.size) {
    MidiNote note;
    note.Pitch = layout.wideKey ? readU16(value, at + 12) : static_cast<unsigned char>(value[at + 12]);
    note.TimeBeats = ticksToBeats(readI32(value, at), ppq);
    note.LengthBeats = ticksToBeats(readI32(value, at + 8), ppq);
    note.Velocity = static_cast<unsigned char>(value[at + layout.velocityAt]);
    note.OffVelocity = kNoteOffVelocity;
    pattern.notes.push_back(std::move(note));
    pattern.noteChannels.push_back(readU16(value, at + 6));
  }
}

// FL Studio from 11.5 on writes its texts as UTF-16LE; earlier versions in the system's 8-bit code
// page. A file that does not say its version is read by the shape of each text.
FLTextEncoding textEncodingFor(const flpVersion& version) {
  if (!version.known()) return FLTextEncoding::kGuess;
  return version.before(11, 5, 0) ? FLTextEncoding::kEightBit : FLTextEncoding::kUTF16;
}

// Records of FL Studio 10 and later: every one holds kPatternItemBase at offset 4. Their size grew
// with the versions (32, 60, then 80 bytes), and one value may hold several, so the size is the
// one under which every record carries that mark; the first that fits the value's length when none
// does.
size_t newRecordSize(std::string_view value) {
  const size_t sizes[] = {kLongPlaylistRecord, kShortPlaylistRecord, kLongestPlaylistRecord};
  for (size_t size : sizes) {
    if (value.empty() || value.size() % size != 0) continue;
    bool marked = true;
    for (size_t at = 0; marked && at < value.size(); at += size) marked = readU16(value, at + 4) == kPatternItemBase;
    if (marked) return size;
  }
  if (value.size() % kLongPlaylistRecord != 0 && value.size() % kShortPlaylistRecord == 0) return kShortPlaylistRecord;
  return kLongPlaylistRecord;
}

// Where a placement starts inside what it plays: the record's bytes 24 to 31 hold the start and the
// end of its part, in ticks, as whole numbers for a pattern and as floats for a sample (whose cut
// need not lie on a tick). FL Studio writes -1 for a placement that plays from the beginning;
// a part that does not end after its start (records of other writers hold zeros) is no cut either.
int64_t startOffset(std::string_view record, bool pattern) {
  if (record.size() < 32) return -1;
  double start = 0;
  double end = 0;
  if (pattern) {
    start = readI32(record, 24);
    end = readI32(record, 28);
  } else {
    start = readF32(record, 24);
    end = readF32(record, 28);
  }
  // NaN fails every comparison, so it is no cut.
  if (!(start >= 0 && end > start && start <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return -1;
  return std::llround(start);
}

std::vector<FlpPlaylistItem> parsePlaylist(std::string_view value, const flpVersion& version) {
  // FL Studio before 12.9.1 had 199 playlist tracks and counted its track field down from the last.
  const int64_t trackBase = version.known() && version.before(12, 9, 1) ? kOldTrackFieldBase : kTrackFieldBase;
  const size_t recordSize = newRecordSize(value);
  std::vector<FlpPlaylistItem> items;
  items.reserve(value.size() / recordSize);
  for (size_t at = 0; value.size() - at >= recordSize; at += recordSize) {
    FlpPlaylistItem item;
    item.positionTicks = readI32(value, at);
    item.itemIndex = readU16(value, at + 6);
    item.lengthTicks = readI32(value, at + 8);
    item.trackIndex = trackBase - static_cast<int64_t>(readU16(value, at + 12));
    item.startOffsetTicks = startOffset(value.substr(at, recordSize), item.itemIndex >= kPatternItemBase);
    items.push_back(item);
  }
  return items;
}

// FL Studio 8 and 9 keep each pattern on a row of its own: a pattern's record says "pattern row"
// (no kPatternItemBase at offset 4) and its track field counts down from kPatternRowBase to the
// pattern's number. Samples and automation sit on rows below the patterns. FL Studio 8's records
// are 28 bytes, its track field split around the byte at offset 13.
struct oldPlaylistItem {
  FlpPlaylistItem item;
  int64_t pattern = 0;  // 0 for a channel's clip
  int64_t field = 0;
};

std::vector<oldPlaylistItem> parseOldPlaylist(std::string_view value, const flpVersion& version) {
  const bool eight = version.major <= 8;
  const size_t recordSize = eight ? kOldestPlaylistRecord : kShortPlaylistRecord;
  std::vector<oldPlaylistItem> items;
  items.reserve(value.size() / recordSize);
  for (size_t at = 0; value.size() - at >= recordSize; at += recordSize) {
    oldPlaylistItem old;
    old.item.positionTicks = readI32(value, at);
    old.item.lengthTicks = readI32(value, at + 8);
    old.field = eight ? static_cast<unsigned char>(value[at + 12]) | (static_cast<unsigned char>(value[at + 14]) << 8)
                      : readU16(value, at + 12);
    if (readU16(value, at + 4) == kPatternItemBase) {
      old.item.itemIndex = readU16(value, at + 6);
      if (old.item.itemIndex >= kPatternItemBase) old.pattern = old.item.itemIndex - kPatternItemBase;
    } else {
      old.pattern = kPatternRowBase - old.field;
      if (old.pattern < 1) continue;
      old.item.itemIndex = kPatternItemBase + old.pattern;
    }
    items.push_back(old);
  }
  return items;
}

bool isExistingFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The root joined with a relative text, or nothing when the joined path leaves the root: a
// project must not make us read files outside its own folder under its samples' names.
std::optional<std::string> joinInside(const std::string& root, std::string_view rel) {
  const std::string cleanRoot = base::cleanPath(root);
  const std::string joined = base::cleanPath(cleanRoot + "/" + std::string(rel));
  if (joined == cleanRoot) return joined;
  if (cleanRoot == ".") {
    // Cleaning drops the leading "./": inside means relative and not climbing.
    if (joined == ".." || joined.starts_with("../") || joined.starts_with("/")) return std::nullopt;
    return joined;
  }
  const std::string prefix = cleanRoot == "/" ? "/" : cleanRoot + "/";
  if (joined.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return joined;
}

// Where a sample's content can be read now: the root joined with the sample path when that is a
// file, else the project's file whose path agrees with the sample path over the most folders from
// the end (a project saved on another computer names it by a path there, and sample packs reuse
// numbered names in many folders); the first listed where several fit equally. Empty
// when no file of the project has the sample's name.
std::string resolveAssetPath(const std::string& projectRoot, const std::string& samplePath,
                             const std::function<const SampleFiles&()>& projectFiles) {
  const auto literal = joinInside(projectRoot, samplePath);
  if (literal && isExistingFile(*literal)) return *literal;
  const SampleFiles& files = projectFiles();
  const std::vector<size_t> closest = files.closest(samplePath);
  return closest.empty() ? std::string() : files.path(closest.front());
}

void addAssets(Session& session, const std::map<int64_t, FlpChannel>& channels, const std::string& projectRoot,
               const std::vector<std::string>* listed) {
  // The folder is listed only when a sample is not where the project names it, and only once.
  std::optional<SampleFiles> files;
  const auto projectFiles = [&]() -> const SampleFiles& {
    if (!files) files.emplace(listed != nullptr ? *listed : listProjectFiles(projectRoot));
    return *files;
  };
  std::set<std::string> seen;
  for (const auto& [number, channel] : channels) {
    if (channel.samplePath.empty() || !seen.insert(channel.samplePath).second) continue;
    Asset asset;
    asset.ID = channel.samplePath;
    asset.Path = channel.samplePath;
    asset.Kind = "audio";
    if (!projectRoot.empty()) asset.SourcePath = resolveAssetPath(projectRoot, channel.samplePath, projectFiles);
    session.Assets.push_back(std::move(asset));
  }
}

// Drops the last parsed track once its name is final (a newer track event has come) when it can
// never name a session track: its index lies beyond every playlist track index, its name is
// blank, or an earlier kept track already names that index. Only the first non-blank name of an
// index is ever used, so this changes nothing but keeps a file of many track events from
// holding one record per event.
void dropUnusedParsedTrack(std::vector<FlpTrack>& tracks) {
  if (tracks.empty()) return;
  const FlpTrack& last = tracks.back();
  bool unused = last.index < 0 || last.index > kTrackFieldBase || base::trimSpace(last.name).empty();
  for (size_t i = 0; !unused && i + 1 < tracks.size(); ++i) unused = tracks[i].index == last.index;
  if (unused) tracks.pop_back();
}

Track& ensureParsedTrack(Session& session, int64_t index, const std::vector<FlpTrack>& parsed) {
  if (index < 0) index = 0;
  while (static_cast<int64_t>(session.Tracks.size()) <= index) {
    const int64_t n = static_cast<int64_t>(session.Tracks.size());
    Track track;
    track.ID = "fl-track-" + std::to_string(n + 1);
    track.SourceIndex = n;
    track.Kind = "audio";
    track.Name = "Track " + std::to_string(n + 1);
    for (const FlpTrack& p : parsed) {
      if (p.index == n && !base::trimSpace(p.name).empty()) {
        track.Name = p.name;
        break;
      }
    }
    session.Tracks.push_back(std::move(track));
  }
  return session.Tracks[static_cast<size_t>(index)];
}

std::string channelClipName(const FlpChannel& channel) {
  if (!base::trimSpace(channel.name).empty()) return channel.name;
  return safeDisplayName(channel.samplePath, "Audio");
}

// A pattern's notes by the channel that plays them, in channel order.
using channelNotes = std::vector<std::pair<int64_t, std::vector<MidiNote>>>;

// A pattern's notes by channel; empty when one channel plays them all (the pattern is then one
// clip, as FL Studio shows it on its track).
channelNotes notesByChannel(const FlpPattern& pattern) {
  std::map<int64_t, std::vector<MidiNote>> parts;
  for (size_t i = 0; i < pattern.notes.size() && i < pattern.noteChannels.size(); ++i) {
    parts[pattern.noteChannels[i]].push_back(pattern.notes[i]);
  }
  if (parts.size() < 2) return {};
  return {std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end())};
}

std::string channelTrackName(const std::map<int64_t, FlpChannel>& channels, int64_t number) {
  const std::string numbered = "Channel " + std::to_string(number + 1);
  const auto found = channels.find(number);
  if (found == channels.end()) return numbered;
  return fallbackName(found->second.name, safeDisplayName(found->second.samplePath, numbered));
}

// What the playlist may still place of a file (kMaxPlacedNotes, kPlacedTextAllowance): past the
// notes a clip keeps none and the session says so once; past the texts the file is refused.
class placementBudget {
 public:
  placementBudget(Session& session, size_t fileSize)
      : session_(session), maxText_(kPlacedTextAllowance + kPlacedTextPerFileByte * fileSize) {}

  void placeNotes(Clip& clip, std::vector<MidiNote> notes) {
    if (notes.size() <= kMaxPlacedNotes - notes_) {
      notes_ += notes.size();
      clip.MidiNotes = std::move(notes);
    } else {
      ++emptied_;
    }
  }

  // Says, once all is placed, how many clips were left without their notes.
  void tell() {
    if (emptied_ == 0) return;
    session_.Warnings.push_back("the notes of " + countedNoun(emptied_, "pattern clip", "pattern clips") + " " +
                                kTooManyNotesWarning);
  }

  // Whether the clip's texts still fit.
  bool placeText(const Clip& clip) {
    text_ += clip.Name.size() + clip.AudioRef.size();
    return text_ <= maxText_;
  }

 private:
  Session& session_;
  const size_t maxText_;
  size_t notes_ = 0;
  size_t text_ = 0;
  size_t emptied_ = 0;
};

// The clip of pattern `number` where a playlist item places it, as long as the item (else as the
// pattern), without its notes yet.
Clip patternClip(const FlpPlaylistItem& item, int64_t number, const FlpPattern& pattern, int64_t ppq) {
  Clip clip;
  clip.ID = "fl-pattern-" + std::to_string(number);
  clip.Name = fallbackName(pattern.name, "Pattern " + std::to_string(number));
  clip.Kind = "midi";
  clip.StartBeats = ticksToBeats(item.positionTicks, ppq);
  const double placedBeats = ticksToBeats(item.lengthTicks, ppq);
  clip.LengthBeats = placedBeats > 0 ? placedBeats : ticksToBeats(pattern.lengthTicks, ppq);
  return clip;
}

// The clip of a channel's sample where a playlist item places it, playing the sample from where
// the producer cut its start.
Clip sampleClip(const FlpPlaylistItem& item, const FlpChannel& channel, int64_t ppq) {
  Clip clip;
  clip.ID = "fl-channel-" + std::to_string(channel.iid);
  clip.Name = channelClipName(channel);
  clip.Kind = "audio";
  clip.StartBeats = ticksToBeats(item.positionTicks, ppq);
  clip.LengthBeats = ticksToBeats(item.lengthTicks, ppq);
  clip.OffsetBeats = ticksToBeats(item.startOffsetTicks, ppq);
  clip.AudioRef = channel.samplePath;
  return clip;
}

// The notes a placement whose start the producer cut plays: those that begin inside its part of
// the pattern, moved to the clip's own start. A clip that plays its pattern from the beginning
// plays every note (its length ends it). The clip itself starts at 0, so the other DAW plays it
// from its start as it plays any clip.
std::vector<MidiNote> placedNotes(const std::vector<MidiNote>& notes, const FlpPlaylistItem& item,
                                  const Clip& clip, int64_t ppq) {
  if (item.startOffsetTicks < 0) return notes;
  const double from = ticksToBeats(item.startOffsetTicks, ppq);
  const double to = from + clip.LengthBeats;
  std::vector<MidiNote> out;
  for (const MidiNote& note : notes) {
    if (note.TimeBeats < from || (clip.LengthBeats > 0 && note.TimeBeats >= to)) continue;
    out.push_back(note);
    out.back().TimeBeats = std::round((note.TimeBeats - from) * 1000000.0) / 1000000.0;
  }
  return out;
}

// The tracks of the channels of split patterns: by playlist track, then channel.
using channelTrackMap = std::map<int64_t, std::map<int64_t, Track>>;

// Places a pattern's clip on its playlist track, or (a pattern split by channel) one part of it on
// the track of each channel it plays.
base::Error placePattern(Track& track, Clip clip, const FlpPlaylistItem& item, int64_t ppq, const FlpPattern& pattern,
                         const channelNotes& split, const std::map<int64_t, FlpChannel>& channels,
                         channelTrackMap& channelTracks, placementBudget& budget) {
  if (split.empty()) {
    if (track.Clips.empty()) track.Kind = "midi";
    budget.placeNotes(clip, placedNotes(pattern.notes, item, clip, ppq));
    if (!budget.placeText(clip)) return base::Error::New(kTooMuchPlacedText);
    track.Clips.push_back(std::move(clip));
    return {};
  }
  for (const auto& [channel, notes] : split) {
    Track& channelTrack = channelTracks[track.SourceIndex][channel];
    if (channelTrack.ID.empty()) {
      channelTrack.ID = track.ID + "-channel-" + std::to_string(channel);
      channelTrack.SourceIndex = track.SourceIndex;
      channelTrack.Name = channelTrackName(channels, channel);
      channelTrack.Kind = "midi";
    }
    Clip part = clip;
    part.ID += "-channel-" + std::to_string(channel);
    budget.placeNotes(part, placedNotes(notes, item, clip, ppq));
    if (!budget.placeText(part)) return base::Error::New(kTooMuchPlacedText);
    channelTrack.Clips.push_back(std::move(part));
  }
  return {};
}

// Puts each playlist track's channel tracks after it; a playlist track left without clips gives
// them its place.
void insertChannelTracks(Session& session, channelTrackMap& channelTracks) {
  if (channelTracks.empty()) return;
  std::vector<Track> ordered;
  for (size_t i = 0; i < session.Tracks.size(); ++i) {
    const auto split = channelTracks.find(static_cast<int64_t>(i));
    if (split == channelTracks.end() || !session.Tracks[i].Clips.empty()) ordered.push_back(std::move(session.Tracks[i]));
    if (split == channelTracks.end()) continue;
    for (auto& [channel, channelTrack] : split->second) ordered.push_back(std::move(channelTrack));
  }
  session.Tracks = std::move(ordered);
}

// A pattern that plays several channels (a drum pattern, most often) becomes one clip per channel,
// each on a track of that channel placed after the playlist track the pattern lies on: a track of
// the other DAW plays one instrument. The playlist track keeps its other clips, and gives its place
// to its channel tracks when it has none.
base::Error buildTracksFromPlaylist(Session& session, const std::vector<FlpPlaylistItem>& items,
                                    const std::map<int64_t, FlpPattern>& patterns,
                                    const std::map<int64_t, FlpChannel>& channels,
                                    const std::vector<FlpTrack>& parsed, int64_t ppq, size_t fileSize) {
  placementBudget budget(session, fileSize);
  std::map<int64_t, channelNotes> splitPatterns;
  channelTrackMap channelTracks;
  for (const FlpPlaylistItem& item : items) {
    Track& track = ensureParsedTrack(session, item.trackIndex, parsed);
    if (item.itemIndex >= kPatternItemBase) {
      const int64_t p = item.itemIndex - kPatternItemBase;
      static const FlpPattern kEmpty;
      const auto found = patterns.find(p);
      const FlpPattern& pattern = found == patterns.end() ? kEmpty : found->second;
      auto split = splitPatterns.find(p);
      if (split == splitPatterns.end()) split = splitPatterns.emplace(p, notesByChannel(pattern)).first;
      if (base::Error err = placePattern(track, patternClip(item, p, pattern, ppq), item, ppq, pattern, split->second,
                                         channels, channelTracks, budget)) {
        return err;
      }
      continue;
    }
    const auto it = channels.find(item.itemIndex);
    if (it == channels.end() || it->second.samplePath.empty()) continue;
    Clip clip = sampleClip(item, it->second, ppq);
    if (!budget.placeText(clip)) return base::Error::New(kTooMuchPlacedText);
    track.Clips.push_back(std::move(clip));
  }
  insertChannelTracks(session, channelTracks);
  budget.tell();
  return {};
}

void buildTracksFromChannels(Session& session, const std::map<int64_t, FlpChannel>& channels) {
  for (const auto& [number, channel] : channels) {
    if (channel.samplePath.empty()) continue;
    Track track;
    track.ID = "fl-channel-" + std::to_string(number);
    track.SourceIndex = number;
    track.Name = channelClipName(channel);
    track.Kind = "audio";
    Clip clip;
    clip.ID = "fl-channel-" + std::to_string(number) + "-clip";
    clip.Name = track.Name;
    clip.Kind = "audio";
    clip.StartBeats = 0;
    clip.LengthBeats = 4;
    clip.AudioRef = channel.samplePath;
    track.Clips.push_back(std::move(clip));
    session.Tracks.push_back(std::move(track));
  }
}

// Gives FL Studio 8 and 9's rows the tracks they are shown on: a row for each placed pattern in
// the order of their numbers, then the rows of samples and automation from the top down. Only rows
// that hold a clip become tracks, and each is named after what it holds.
std::vector<FlpPlaylistItem> placeOldRows(const std::vector<oldPlaylistItem>& olds,
                                          const std::map<int64_t, FlpPattern>& patterns,
                                          const std::map<int64_t, FlpChannel>& channels, std::vector<FlpTrack>& tracks) {
  std::set<int64_t> patternRows;
  std::set<int64_t, std::greater<>> otherRows;
  for (const oldPlaylistItem& old : olds) {
    if (old.pattern > 0) {
      patternRows.insert(old.pattern);
    } else {
      otherRows.insert(old.field);
    }
  }
  std::map<int64_t, int64_t> patternTrack;
  std::map<int64_t, int64_t> otherTrack;
  tracks.clear();
  for (int64_t pattern : patternRows) {
    const auto found = patterns.find(pattern);
    const std::string name = found == patterns.end() ? std::string() : found->second.name;
    patternTrack[pattern] = static_cast<int64_t>(tracks.size());
    tracks.push_back({static_cast<int64_t>(tracks.size()), fallbackName(name, "Pattern " + std::to_string(pattern))});
  }
  for (int64_t field : otherRows) {
    otherTrack[field] = static_cast<int64_t>(tracks.size());
    tracks.push_back({static_cast<int64_t>(tracks.size()), {}});
  }
  std::vector<FlpPlaylistItem> items;
  items.reserve(olds.size());
  for (const oldPlaylistItem& old : olds) {
    FlpPlaylistItem item = old.item;
    if (old.pattern > 0) {
      item.trackIndex = patternTrack[old.pattern];
    } else {
      item.trackIndex = otherTrack[old.field];
      FlpTrack& track = tracks[static_cast<size_t>(item.trackIndex)];
      const auto channel = channels.find(item.itemIndex);
      if (track.name.empty() && channel != channels.end() && !channel->second.samplePath.empty()) {
        track.name = channelClipName(channel->second);
      }
    }
    items.push_back(item);
  }
  return items;
}

std::string projectNameFromDocument(std::string_view sourceDocument) {
  if (sourceDocument.empty()) return {};
  const std::string base = base::baseName(sourceDocument);
  if (base == "/" || base == ".") return {};
  return base.substr(0, base.size() - base::pathExt(base).size());
}

}  // namespace

namespace {

std::string decodeUTF16(std::string_view value) {
  std::vector<char16_t> units;
  units.reserve(value.size() / 2);
  for (size_t at = 0; value.size() - at >= 2; at += 2) {
    const char16_t unit = readU16(value, at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      base::appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      base::appendRune(out, base::kRuneError);
    } else {
      base::appendRune(out, u);
    }
  }
  return out;
}

// The 8-bit code page of FL Studio's Windows producers is Windows-1252: Latin-1 with printable
// characters in 0x80-0x9F. Text that is valid UTF-8 already (written on a Mac, or by a tool) is
// kept as it is.
std::string decodeEightBit(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  if (base::validUTF8(value)) return std::string(value);
  static constexpr char16_t kWindows1252[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(value.size() * 2);
  for (const char c : value) {
    const unsigned char b = static_cast<unsigned char>(c);
    base::appendRune(out, b >= 0x80 && b < 0xA0 ? kWindows1252[b - 0x80] : b);
  }
  return out;
}

// UTF-16LE text ends in a 0 unit, so its length is even; ASCII and Latin text has 0 as its
// second byte. A name that begins outside Latin-1 ("Бас", an emoji) has neither a 0 second byte
// nor, as 8-bit text, an even length ending in two 0 bytes.
bool looksUTF16(std::string_view value) {
  if (value.size() < 2) return false;
  if (value[1] == '\0') return true;
  return value.size() % 2 == 0 && value[value.size() - 1] == '\0' && value[value.size() - 2] == '\0';
}

}  // namespace

std::string decodeFLString(std::string_view value, FLTextEncoding encoding) {
  if (value.empty()) return {};
  const bool utf16 = encoding == FLTextEncoding::kUTF16 || (encoding == FLTextEncoding::kGuess && looksUTF16(value));
  return utf16 ? decodeUTF16(value) : decodeEightBit(value);
}

namespace {

// One arrangement of the playlist. FL Studio from 12.9 keeps several, each with its playlist and
// its tracks, opened by event 99 and named by event 241; earlier files hold one without naming it.
struct flpArrangement {
  int64_t number = 0;
  bool opened = false;  // by an event 99
  std::string name;
  std::vector<std::string_view> playlists;
  std::vector<FlpTrack> tracks;
  int64_t trackOrdinal = -1;
};

// What the reader needs to know before it reads the events in order: the version, on which the
// layout of notes and texts depends, and the arrangement FL Studio shows (event 100, written at
// the end).
struct flpFacts {
  flpVersion version;
  std::optional<int64_t> shownArrangement;
};

flpFacts scanFacts(std::string_view data, const eventSpan& span) {
  flpFacts facts;
  bool versionSeen = false;
  flpEvent ev;
  for (uint64_t pos = span.begin; pos < span.end;) {
    if (nextEvent(data, pos, span.end, ev)) break;
    if (ev.id == 199 && !versionSeen) {
      facts.version = parseVersion(decodeFLString(ev.value, FLTextEncoding::kEightBit));
      versionSeen = true;
    }
    if (ev.id == 100) facts.shownArrangement = readU16(ev.value, 0);
  }
  return facts;
}

// The playlist items of an arrangement, on its tracks (FL Studio 8 and 9 give each pattern a row
// of its own, which placeOldRows turns into tracks).
std::vector<FlpPlaylistItem> arrangementItems(const flpArrangement& arrangement, const flpVersion& version,
                                              const FlpProject& project, std::vector<FlpTrack>& tracks) {
  std::vector<FlpPlaylistItem> items;
  tracks = arrangement.tracks;
  if (version.known() && version.major <= 9) {
    std::vector<oldPlaylistItem> olds;
    for (std::string_view value : arrangement.playlists) {
      auto more = parseOldPlaylist(value, version);
      olds.insert(olds.end(), more.begin(), more.end());
    }
    return placeOldRows(olds, project.patterns, project.channels, tracks);
  }
  for (std::string_view value : arrangement.playlists) {
    auto more = parsePlaylist(value, version);
    items.insert(items.end(), more.begin(), more.end());
  }
  return items;
}

std::string arrangementName(const flpArrangement& arrangement) {
  return "\"" + fallbackName(arrangement.name, "Arrangement " + std::to_string(arrangement.number + 1)) + "\"";
}

// The arrangements of the file as it is read. The session holds one: the arrangement FL Studio
// shows, else the first. Only those two are kept whole; of every other only its name and how many
// clips it places, so that a file of many arrangements takes memory for what they hold only.
class arrangementReader {
 public:
  arrangementReader(const flpFacts& facts, const FlpProject& project) : facts_(facts), project_(project) {}

  flpArrangement& current() { return *current_; }

  void open(int64_t number) {
    closeOther();
    if (current_ == &first_ && !first_.opened && first_.playlists.empty() && first_.tracks.empty()) {
      // Events before the first arrangement's own event belong to it.
    } else if (facts_.shownArrangement == number && !shown_ && !shows(first_)) {
      current_ = &shown_.emplace();
    } else {
      other_ = flpArrangement{};
      current_ = &other_;
    }
    current_->opened = true;
    current_->number = number;
  }

  // The arrangement to convert; the others that place anything are named in the session.
  const flpArrangement& finish(Session& session) {
    closeOther();
    const flpArrangement& chosen = shown_ ? *shown_ : first_;
    if (shown_) {
      if (const size_t placed = clips(first_)) left_.insert(left_.begin(), {arrangementName(first_), placed});
    }
    if (left_.empty()) return chosen;
    std::vector<std::string> names;
    size_t placed = 0;
    for (const auto& [name, count] : left_) {
      names.push_back(name);
      placed += count;
    }
    session.Warnings.push_back(countedNoun(names.size(), "other arrangement", "other arrangements") + " with " +
                               countedNoun(placed, "clip", "clips") + ": " + someNames(names) + " (" +
                               arrangementName(chosen) + (shows(chosen) ? ", the one FL Studio shows" : ", the first") +
                               ", was converted)");
    return chosen;
  }

 private:
  bool shows(const flpArrangement& arrangement) const {
    return arrangement.opened && facts_.shownArrangement == arrangement.number;
  }

  size_t clips(const flpArrangement& arrangement) const {
    std::vector<FlpTrack> tracks;
    return arrangementItems(arrangement, facts_.version, project_, tracks).size();
  }

  void closeOther() {
    if (current_ != &other_) return;
    if (const size_t placed = clips(other_)) left_.emplace_back(arrangementName(other_), placed);
    other_ = flpArrangement{};
  }

  const flpFacts& facts_;
  const FlpProject& project_;
  flpArrangement first_;
  std::optional<flpArrangement> shown_;
  flpArrangement other_;
  flpArrangement* current_ = &first_;
  std::vector<std::pair<std::string, size_t>> left_;  // name and clips of each arrangement left out
};

// Notes a producer wrote in a pattern that the converted playlist never places.
void tellUnplacedPatterns(Session& session, const std::map<int64_t, FlpPattern>& patterns,
                          const std::vector<FlpPlaylistItem>& items) {
  std::set<int64_t> placed;
  for (const FlpPlaylistItem& item : items) {
    if (item.itemIndex >= kPatternItemBase) placed.insert(item.itemIndex - kPatternItemBase);
  }
  std::vector<std::string> names;
  size_t notes = 0;
  for (const auto& [number, pattern] : patterns) {
    if (pattern.notes.empty() || placed.count(number) != 0) continue;
    names.push_back(fallbackName(pattern.name, "Pattern " + std::to_string(number)));
    notes += pattern.notes.size();
  }
  if (names.empty()) return;
  session.Warnings.push_back(countedNoun(notes, "note", "notes") + " of " +
                             countedNoun(names.size(), "pattern", "patterns") +
                             " never placed in the playlist: " + someNames(names));
}

// The events of the file in order: channels and patterns with their notes, the tempo, the
// project's title, and the arrangements with their playlists and tracks. Channel and pattern
// events apply to the channel or pattern last selected (events 64 and 65).
class eventReader {
 public:
  eventReader(Session& session, FlpProject& project, arrangementReader& arrangements, const flpVersion& version,
              int64_t ppq)
      : session_(session),
        project_(project),
        arrangements_(arrangements),
        text_(textEncodingFor(version)),
        channelNames_(!version.known() || !version.before(12, 0, 0)),
        notes_(noteLayoutFor(version)),
        ppq_(ppq) {}

  void read(const flpEvent& ev) {
    auto& channels = project_.channels;
    auto& patterns = project_.patterns;
    switch (ev.id) {
      case 64: {
        const int64_t number = readU16(ev.value, 0);
        currentChannel_ = number;
        channelNameDue_ = channelNames_;
        channels.try_emplace(number, FlpChannel{number, {}, {}});
        break;
      }
      case 65: {
        channelNameDue_ = false;
        currentPattern_ = readU16(ev.value, 0);
        if (currentPattern_ != 0) patterns.try_emplace(currentPattern_, FlpPattern{currentPattern_, {}, 0, {}, {}});
        break;
      }
      case 66: oldTempo_ = readU16(ev.value, 0); break;
      case 93: oldTempoFine_ = readU16(ev.value, 0); break;
      case 99:
        channelNameDue_ = false;
        arrangements_.open(readU16(ev.value, 0));
        break;
      case 156: tempo_ = static_cast<double>(readU32(ev.value, 0)) / 1000.0; break;
      case 164:
        if (currentPattern_ != 0) patterns[currentPattern_].lengthTicks = readU32(ev.value, 0);
        break;
      case 192:
        // The name of the channel's instrument ("Sampler"), unless the producer named it (event 203).
        if (currentChannel_ && namedChannels_.count(*currentChannel_) == 0) {
          channels[*currentChannel_].name = decodeFLString(ev.value, text_);
        }
        break;
      case 203: {
        // FL Studio 12 and later give a channel its name right after selecting it (event 64); the
        // same event names mixer inserts and their effects later on, which are no channels.
        const bool forChannel = channelNameDue_;
        channelNameDue_ = false;
        if (!forChannel || !currentChannel_) break;
        std::string name = decodeFLString(ev.value, text_);
        if (base::trimSpace(name).empty()) break;
        channels[*currentChannel_].name = std::move(name);
        namedChannels_.insert(*currentChannel_);
        break;
      }
      case 193:
        if (currentPattern_ != 0) patterns[currentPattern_].name = decodeFLString(ev.value, text_);
        break;
      case 194: {
        std::string title = decodeFLString(ev.value, text_);
        if (!title.empty()) session_.ProjectName = std::move(title);
        break;
      }
      case 196:
        if (currentChannel_) channels[*currentChannel_].samplePath = decodeFLString(ev.value, text_);
        break;
      case 224:
        if (currentPattern_ != 0) appendNotes(ev.value, ppq_, notes_, patterns[currentPattern_]);
        break;
      case 233: arrangements_.current().playlists.push_back(ev.value); break;
      case 238: openTrack(arrangements_.current(), ev.value); break;
      case 239: {
        flpArrangement& arrangement = arrangements_.current();
        if (!arrangement.tracks.empty()) arrangement.tracks.back().name = decodeFLString(ev.value, text_);
        break;
      }
      case 241: arrangements_.current().name = decodeFLString(ev.value, text_); break;
      default: break;
    }
  }

  // The tempo the file gave: FL Studio 10 and later in thousandths (event 156), 8 and 9 in whole
  // beats per minute and thousandths apart.
  std::optional<double> tempo() const {
    if (tempo_) return tempo_;
    if (oldTempo_) return static_cast<double>(*oldTempo_) + static_cast<double>(oldTempoFine_) / 1000.0;
    return std::nullopt;
  }

 private:
  // A new playlist track (event 238), numbered by its event or else after the previous one.
  static void openTrack(flpArrangement& arrangement, std::string_view value) {
    dropUnusedParsedTrack(arrangement.tracks);
    FlpTrack track;
    track.name = "Track " + std::to_string(arrangement.trackOrdinal + 2);
    const int64_t number = value.size() >= 4 ? readI32(value, 0) : 0;
    track.index = number > 0 ? number - 1 : arrangement.trackOrdinal + 1;
    arrangement.tracks.push_back(std::move(track));
    ++arrangement.trackOrdinal;
  }

  Session& session_;
  FlpProject& project_;
  arrangementReader& arrangements_;
  const FLTextEncoding text_;
  const bool channelNames_;  // the version names channels with event 203
  const noteLayout& notes_;
  const int64_t ppq_;
  std::optional<double> tempo_;
  std::optional<int64_t> oldTempo_;  // FL Studio 8 and 9: whole beats per minute (event 66) ...
  int64_t oldTempoFine_ = 0;          // ... and thousandths (event 93)
  std::optional<int64_t> currentChannel_;
  std::set<int64_t> namedChannels_;  // channels the producer named (event 203)
  bool channelNameDue_ = false;      // a channel was selected and its name event has not come yet
  int64_t currentPattern_ = 0;  // 0: no pattern selected
};

}  // namespace

base::Result<Session> ParseBytes(std::string_view data, const std::string& projectRoot,
                                 std::string_view sourceDocument, const std::vector<std::string>* projectFiles) {
  auto span = parseHeader(data);
  if (!span.ok()) return span.error();
  const int64_t ppq = span->ppq;

  Session session = NewSession(std::string(kFLStudio), sourceDocument);
  session.ProjectName = projectNameFromDocument(sourceDocument);

  FlpProject project;
  const flpFacts facts = scanFacts(data, *span);
  arrangementReader arrangements(facts, project);
  eventReader events(session, project, arrangements, facts.version, ppq);
  flpEvent ev;
  for (uint64_t pos = span->begin; pos < span->end;) {
    if (auto err = nextEvent(data, pos, span->end, ev)) return err;
    events.read(ev);
  }
  if (const auto tempo = events.tempo()) session.Tempo = *tempo;

  // The playlist is read once the whole file has been seen: which arrangement FL Studio shows is
  // said at the end, and the rows of older versions are ordered by the patterns they hold.
  const std::vector<FlpPlaylistItem> items =
      arrangementItems(arrangements.finish(session), facts.version, project, project.tracks);
  tellUnplacedPatterns(session, project.patterns, items);

  addAssets(session, project.channels, projectRoot, projectFiles);
  if (auto err = buildTracksFromPlaylist(session, items, project.patterns, project.channels, project.tracks, ppq,
                                         data.size())) {
    return err;
  }
  if (session.Tracks.empty()) buildTracksFromChannels(session, project.channels);
  return session;
}

base::Result<Session> ParseFile(const std::string& path, const std::string& projectRoot,
                                const std::vector<std::string>* projectFiles) {
  auto data = readFileBytes(path);
  if (!data.ok()) return data.error();
  std::string sourceDocument;
  if (!projectRoot.empty()) {
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path rel = file.lexically_relative(std::filesystem::path(projectRoot).lexically_normal());
    if (!rel.empty()) sourceDocument = rel.generic_string();
  }
  if (sourceDocument.empty()) sourceDocument = base::baseName(path);
  return ParseBytes(*data, projectRoot, sourceDocument, projectFiles);
}

}  // namespace daw::flstudio
