/*
 * Builds the XML of a large synthetic Live set from a NoteHeavyShape. The note count of each MIDI
 * clip is fixed first, then come the groups with their member tracks, and last the returns, with
 * devices and clips made by the helpers. Two pieces of state run through it all: one Dice, whose
 * draws are taken in program order, and nextId, passed by reference so that the ids taken from it
 * do not repeat. Adding, dropping or moving a draw shifts the ones after it, and so changes the
 * bytes a shape gives.
 */
#include "internal/testing/note_heavy_set.h"

#include <algorithm>
#include <cstdio>

#include "internal/testing/ableton_set_builder.h"

namespace testing_support {
namespace {

// A small linear congruential generator: the same shape always gives the same set.
class Dice {
 public:
  explicit Dice(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint32_t next() {
    // Unsigned overflow is the modulus here: the state wraps at 2^64.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits, because the low bits of such a generator repeat after short periods.
    // Results run from 0 to 2147483647.
    return static_cast<uint32_t>(state_ >> 33);
  }
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  // In [0, 1): the largest draw, 2147483647, is divided by 2147483648, so 1 itself never comes
  // out.
  double unit() { return static_cast<double>(next()) / 2147483648.0; }

 private:
  uint64_t state_;
};

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Live writes a beat position or length that is not on its grid with 17 significant digits.
std::string played(double beats) { return printed("%.17g", beats); }

// A stock parameter as Live 11 writes it: its remote id, value, controller range, automation and
// modulation targets (empty elements written open and closed, as Live does).
std::string parameterXml(const std::string& name, const std::string& value, int& nextId, bool modulated = true) {
  std::string xml = "<" + name + ">\n<LomId Value=\"0\" />\n<Manual Value=\"" + value + "\" />\n";
  // A modulated parameter takes two ids from nextId, one for each target; an unmodulated one takes
  // only the automation target's.
  if (modulated) xml += "<MidiControllerRange>\n<Min Value=\"0\" />\n<Max Value=\"1\" />\n</MidiControllerRange>\n";
  xml += "<AutomationTarget Id=\"" + std::to_string(nextId++) + "\">\n<LockEnvelope Value=\"0\" />\n</AutomationTarget>\n";
  if (modulated) {
    xml += "<ModulationTarget Id=\"" + std::to_string(nextId++) + "\">\n<LockEnvelope Value=\"0\" />\n</ModulationTarget>\n";
  }
  return xml + "</" + name + ">\n";
}

// What Live 11 writes in every device besides its own parameters.
std::string deviceFrameXml(int& nextId) {
  return "<LomId Value=\"0\" />\n<LomIdView Value=\"0\" />\n<IsExpanded Value=\"true\" />\n" +
         parameterXml("On", "true", nextId, false) +
         "<ModulationSourceCount Value=\"0\" />\n<ParametersListWrapper LomId=\"0\" />\n<Pointee Id=\"" +
         std::to_string(nextId++) +
         "\" />\n<LastSelectedTimeableIndex Value=\"0\" />\n<LastSelectedClipEnvelopeIndex Value=\"0\" />\n"
         "<LastPresetRef>\n<Value />\n</LastPresetRef>\n<LockedScripts />\n<IsFolded Value=\"false\" />\n"
         "<ShouldShowPresetName Value=\"true\" />\n<UserName Value=\"\" />\n<Annotation Value=\"\" />\n"
         "<SourceContext>\n<Value />\n</SourceContext>\n";
}

// Uses one draw and two ids per parameter, on top of one id for the device and two in its frame:
// 40 parameters advance nextId by 1 + 2 + 80 = 83.
DeviceBuilder stockDevice(const std::string& className, int parameters, int& nextId, Dice& dice) {
  DeviceBuilder device(className);
  device.id(std::to_string(nextId++));
  std::string xml = deviceFrameXml(nextId);
  for (int p = 0; p < parameters; ++p) {
    xml += parameterXml("Parameter" + std::to_string(p), printed("%.9g", dice.unit()), nextId);
  }
  return device.raw(xml);
}

// Hex text of a plug-in's state, in lines as Live writes it.
std::string stateText(size_t bytes, Dice& dice) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    // The count is of hex digits, and a line break comes before every 80th, the first included:
    // 32768 digits make 409 full lines and a last one of 48.
    if (i % 80 == 0) out += "\n";
    out += kHex[dice.next() & 15];
  }
  return out + "\n";
}

// Everything Live 11 writes in a track besides what the builder writes.
std::string trackFrameXml(int scenes) {
  std::string xml =
      "<LomId Value=\"0\" />\n<LomIdView Value=\"0\" />\n<IsContentSelectedInDocument Value=\"false\" />\n"
      "<PreferredContentViewMode Value=\"0\" />\n<DevicesListWrapper LomId=\"0\" />\n"
      "<ClipSlotsListWrapper LomId=\"0\" />\n<ViewData Value=\"{}\" />\n"
      "<TakeLanes>\n<TakeLanes />\n<AreTakeLanesFolded Value=\"true\" />\n</TakeLanes>\n"
      "<LinkedTrackGroupId Value=\"-1\" />\n<SavedPlayingSlot Value=\"-1\" />\n<SavedPlayingOffset Value=\"0\" />\n"
      "<VelocityDetail Value=\"0\" />\n<NeedArrangerRefreeze Value=\"true\" />\n<PostProcessFreezeClips Value=\"0\" />\n"
      "<AutomationLanes>\n<AutomationLanes>\n<AutomationLane Id=\"0\">\n<SelectedDevice Value=\"0\" />\n"
      "<SelectedEnvelope Value=\"0\" />\n<IsContentSelectedInDocument Value=\"false\" />\n"
      "<LaneHeight Value=\"68\" />\n</AutomationLane>\n</AutomationLanes>\n"
      "<AreAdditionalAutomationLanesFolded Value=\"false\" />\n</AutomationLanes>\n";
  // The session's empty clip slots, in the track's sequencer and again in its freeze sequencer.
  std::string slots = "<ClipSlotList>\n";
  // Slot ids start from 0 in each list. The same text is used for both sequencers below, so 16
  // scenes give 32 slots per track.
  for (int s = 0; s < scenes; ++s) {
    slots += "<ClipSlot Id=\"" + std::to_string(s) +
             "\">\n<LomId Value=\"0\" />\n<ClipSlot>\n<Value />\n</ClipSlot>\n<HasStop Value=\"true\" />\n"
             "<NeedRefreeze Value=\"true\" />\n</ClipSlot>\n";
  }
  slots += "</ClipSlotList>\n";
  return xml + "<SessionSlots>\n" + slots + "</SessionSlots>\n<FreezeSlots>\n" + slots + "</FreezeSlots>\n";
}

// Everything Live 11 writes in an arrangement clip besides what the builder writes.
std::string clipFrameXml(bool midi, int nextNoteId) {
  std::string xml =
      "<LomId Value=\"0\" />\n<LomIdView Value=\"0\" />\n<Annotation Value=\"\" />\n<LaunchMode Value=\"0\" />\n"
      "<LaunchQuantisation Value=\"0\" />\n<TimeSignature>\n<TimeSignatures>\n<RemoteableTimeSignature Id=\"0\">\n"
      "<Numerator Value=\"4\" />\n<Denominator Value=\"4\" />\n<Time Value=\"0\" />\n</RemoteableTimeSignature>\n"
      "</TimeSignatures>\n</TimeSignature>\n<Envelopes>\n<Envelopes />\n</Envelopes>\n<ScrollerTimePreserver>\n"
      "<LeftTime Value=\"0\" />\n<RightTime Value=\"32\" />\n</ScrollerTimePreserver>\n<TimeSelection>\n"
      "<AnchorTime Value=\"0\" />\n<OtherTime Value=\"0\" />\n</TimeSelection>\n<Legato Value=\"false\" />\n"
      "<Ram Value=\"false\" />\n<VelocityAmount Value=\"0\" />\n<FollowAction>\n<FollowTime Value=\"4\" />\n"
      "<IsLinked Value=\"true\" />\n<LoopIterations Value=\"1\" />\n<FollowActionA Value=\"4\" />\n"
      "<FollowActionB Value=\"0\" />\n<FollowChanceA Value=\"100\" />\n<FollowChanceB Value=\"0\" />\n"
      "<JumpIndexA Value=\"1\" />\n<JumpIndexB Value=\"1\" />\n<FollowActionEnabled Value=\"false\" />\n"
      "</FollowAction>\n<Grid>\n<FixedNumerator Value=\"1\" />\n<FixedDenominator Value=\"16\" />\n"
      "<GridIntervalPixel Value=\"20\" />\n<Ntoles Value=\"2\" />\n<SnapToGrid Value=\"true\" />\n"
      "<Fixed Value=\"false\" />\n</Grid>\n<FreezeStart Value=\"0\" />\n<FreezeEnd Value=\"0\" />\n"
      "<TakeId Value=\"1\" />\n";
  // An audio clip ends here, and nextNoteId goes unused.
  if (!midi) return xml + "<Fade Value=\"true\" />\n<HiqEnabled Value=\"true\" />\n<GranularityTones Value=\"30\" />\n";
  return xml + "<PerNoteEventStore>\n<EventLists />\n</PerNoteEventStore>\n<NoteIdGenerator>\n<NextId Value=\"" +
         std::to_string(nextNoteId) +
         "\" />\n</NoteIdGenerator>\n<BankSelectCoarse Value=\"-1\" />\n<BankSelectFine Value=\"-1\" />\n"
         "<ProgramChange Value=\"-1\" />\n<NoteEditorFoldInZoom Value=\"-1\" />\n"
         "<NoteEditorFoldInScroll Value=\"0\" />\n<NoteEditorFoldOutZoom Value=\"1658\" />\n"
         "<NoteEditorFoldOutScroll Value=\"-501\" />\n<IsInKey Value=\"false\" />\n"
         "<NoteSpellingPreference Value=\"3\" />\n<ExpressionGrid>\n<FixedNumerator Value=\"1\" />\n"
         "<FixedDenominator Value=\"16\" />\n<GridIntervalPixel Value=\"20\" />\n<Ntoles Value=\"2\" />\n"
         "<SnapToGrid Value=\"false\" />\n<Fixed Value=\"false\" />\n</ExpressionGrid>\n";
}

// One MIDI clip of the given number of notes: a played part (positions, lengths and velocities as
// a performance leaves them) or a programmed one (on the grid, at full velocity).
ClipBuilder midiClip(int clip, double start, int64_t notes, bool playedPart, Dice& dice) {
  // About twelve notes to a beat, but never shorter than 16 beats: 100 notes take 16 beats, 3000
  // notes take 250. noteHeavySetXml repeats this formula to place the next clip, so the two must
  // change together.
  const double beats = std::max<double>(16, static_cast<double>(notes) / 12);
  // The lowest note is 24 to 59 and the range 12 to 47 wide, so the highest pitch possible is 59 +
  // 46 = 105, inside MIDI's 0 to 127.
  const int lowest = 24 + dice.below(36);
  const int range = 12 + dice.below(36);
  ClipBuilder c = ClipBuilder::midi(played(start));
  c.id(std::to_string(clip)).name(playedPart ? "Take " + std::to_string(clip) : "Pattern " + std::to_string(clip));
  c.color(std::to_string(dice.below(70))).currentStart(played(start)).currentEnd(played(start + beats));
  c.loop("0", played(beats), "false").grooveId("-1").disabled("false").isWarped("true");
  for (int64_t n = 0; n < notes; ++n) {
    NoteSpec note;
    note.pitch = std::to_string(lowest + dice.below(range));
    // Spreads the notes evenly from the clip's start; the last one begins one step before the end.
    const double at = beats * static_cast<double>(n) / static_cast<double>(notes);
    if (playedPart) {
      // The shift stays below 0.01 beat while notes lie at least 1/12 beat apart, so times still
      // ascend and no note starts past the clip's end. Its length, up to 1.55 beats, may reach
      // over it.
      note.time = played(at + dice.unit() * 0.01);
      note.duration = played(0.05 + dice.unit() * 1.5);
      note.velocity = printed("%.9g", 20 + dice.unit() * 107);
    } else {
      // Rounds down to the quarter-beat grid: 2.9 becomes 11.6, then 11, then 2.75. At twelve
      // notes a beat, three notes share each grid step.
      note.time = printed("%g", static_cast<double>(static_cast<int64_t>(at * 4)) / 4);
      // One note in four, on average, is twice as long as the others.
      note.duration = dice.below(4) == 0 ? "0.5" : "0.25";
      note.velocity = "100";
    }
    note.velocityDeviation = "0";
    note.probability = "1";
    note.noteId = std::to_string(n + 1);
    c.note(std::move(note));
  }
  // Note ids run from 1 to notes, so the clip's generator continues at notes + 1.
  return c.raw(clipFrameXml(true, static_cast<int>(notes) + 1));
}

ClipBuilder audioClip(int clip, double start, const NoteHeavyShape& shape, Dice& dice) {
  ClipBuilder c = ClipBuilder::audio(played(start));
  c.id(std::to_string(clip)).name("Audio " + std::to_string(clip)).color(std::to_string(dice.below(70)));
  // Every audio clip is 16 beats long; the caller's spacing of 20 beats relies on that.
  c.currentStart(played(start)).currentEnd(played(start + 16)).loop("0", "16", "false");
  c.grooveId("-1").disabled("false").isWarped("true").warpMode("0").pitch("0", "0").sampleVolume("1");
  // The modulo needs a non-empty list. Clip numbers start at 1, so with three samples clip 1 plays
  // samples[1] and clip 3 plays samples[0].
  if (!shape.samples.empty()) c.sample(shape.samples[static_cast<size_t>(clip) % shape.samples.size()]);
  c.warpMarker({.secTime = "0", .beatTime = "0", .id = "0"});
  // Beat 16 falls between 8 and 9 seconds into the sample, a source tempo between 120 and about
  // 107 beats a minute that differs from clip to clip.
  c.warpMarker({.secTime = played(8 + dice.unit()), .beatTime = "16", .id = "1"});
  return c.raw(clipFrameXml(false, 0));
}

// How the notes spread over the clips: unevenly, as a song's parts differ, never below one.
std::vector<int64_t> noteCounts(const NoteHeavyShape& shape, Dice& dice) {
  std::vector<double> weights;
  double sum = 0;
  for (int c = 0; c < shape.midiClips; ++c) {
    // The product of two draws leans towards small values: weights lie between 0.2 and 4.2 and
    // average about 1.2, so a few clips come out much larger than the rest.
    weights.push_back(0.2 + dice.unit() * dice.unit() * 4);
    sum += weights.back();
  }
  std::vector<int64_t> counts;
  int64_t given = 0;
  for (int c = 0; c < shape.midiClips; ++c) {
    // Rounds down, which leaves notes over: 10 notes at weights 1 and 2 give 3 and 6, and the step
    // after the loop raises the 6 to 7.
    counts.push_back(std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(shape.notes) * weights[c] / sum)));
    given += counts.back();
  }
  // The rest of the rounding goes to the largest clip (or comes from it).
  auto largest = std::max_element(counts.begin(), counts.end());
  *largest = std::max<int64_t>(1, *largest + shape.notes - given);
  return counts;
}

}  // namespace

std::string noteHeavySetXml(const NoteHeavyShape& shape) {
  // Only the note count seeds the generator; the other fields act through how many draws they
  // cause and where.
  Dice dice(static_cast<uint64_t>(shape.notes));
  // Starts above the track ids set by hand below: groups from 100, MIDI tracks from 200, audio
  // tracks from 300, returns from 400. Those ranges stay apart as long as there are at most 100
  // each of groups, MIDI tracks and audio tracks.
  int nextId = 1000;
  constexpr int kScenes = 16;
  SetBuilder set;
  set.creator("Ableton Live 11.3.13").tempo(shape.tempo, std::to_string(nextId++)).timeSignature("201");
  set.scale("0", "Major").inKey("false");
  // Eight locators, 64 beats apart, from 0 to 448.
  for (int l = 0; l < 8; ++l) set.locator({std::to_string(l), "Part " + std::to_string(l + 1), std::to_string(l * 64)});

  // Drawn before any track is written, since clips are visited track by track and not in index
  // order.
  std::vector<int64_t> counts = noteCounts(shape, dice);
  const int children = shape.midiTracks + shape.audioTracks;
  int midiClipIndex = 0, audioClipIndex = 0, midiTrack = 0, audioTrack = 0;
  // The part shared by all four kinds of track. Each call draws from dice and advances nextId, so
  // where it stands among the other calls matters.
  auto frame = [&](TrackBuilder& track, const std::string& groupId) {
    track.color(std::to_string(dice.below(70))).groupId(groupId).unfolded("true").frozen("false").delay("0", "false");
    const std::string volume = printed("%.9g", 0.5 + dice.unit() * 0.5);
    // Volume, pan and speaker take three ids in a row; the envelope below counts back from nextId
    // to find the volume's.
    track.volume(volume, std::to_string(nextId++));
    track.pan("0", std::to_string(nextId++));
    track.speaker("true", std::to_string(nextId++));
    for (int r = 0; r < shape.returnTracks; ++r) track.send(std::to_string(r), "0.0003162277571", "true");
    track.route("AudioInputRouting", "AudioIn/External/S0", "Ext. In", "1/2");
    track.route("AudioOutputRouting", "AudioOut/Main", "Main", "");
    // Volume automation, as a mixed song has on a few tracks.
    if (dice.below(3) == 0) {
      // Three ids were taken since the volume's: if volume got 1083, nextId is now 1086. Taking
      // another id in between would point the envelope at the wrong target.
      EnvelopeBuilder envelope(std::to_string(nextId - 3), "0");
      // 64 points, one every 4 beats, from 0 to 252.
      for (int p = 0; p < 64; ++p) envelope.floatEvent(std::to_string(p * 4), printed("%.9g", dice.unit()));
      track.add(envelope);
    }
    track.raw(trackFrameXml(kScenes));
  };
  // Member tracks are written only inside this loop, so a shape without groups gets no MIDI or
  // audio tracks.
  for (int g = 0; g < shape.groupTracks; ++g) {
    const std::string groupId = std::to_string(100 + g);
    TrackBuilder group = TrackBuilder::group("Group " + std::to_string(g + 1));
    group.id(groupId);
    frame(group, "-1");
    group.add(stockDevice("Eq8", 40, nextId, dice));
    // The group goes in ahead of its members, which name it by groupId.
    set.add(group);
    // The group's tracks: the MIDI and audio tracks spread over the groups in turn.
    for (int t = g; t < children; t += shape.groupTracks) {
      // Every tenth position is meant for audio, and either kind fills in once the other has run
      // out, so each position yields one track. With 28 MIDI and 3 audio tracks, positions 9, 19
      // and 29 become audio.
      if (midiTrack < shape.midiTracks && (t % 10 != 9 || audioTrack >= shape.audioTracks)) {
        TrackBuilder track = TrackBuilder::midi("Keys " + std::to_string(midiTrack + 1));
        track.id(std::to_string(200 + midiTrack));
        frame(track, groupId);
        track.add(stockDevice("InstrumentVector", 120, nextId, dice));
        track.add(stockDevice("Compressor2", 30, nextId, dice));
        // Every fourth MIDI track carries a plug-in with a large state: 7 of 28.
        if (midiTrack % 4 == 0) {
          DeviceBuilder plugin = DeviceBuilder::vst3("Synth " + std::to_string(midiTrack));
          plugin.id(std::to_string(nextId++)).state(stateText(32 * 1024, dice));
          track.add(plugin);
        }
        // The clips of this track: the MIDI clips spread over the MIDI tracks in turn.
        double at = 0;
        // With 115 clips on 28 tracks, track 0 gets clips 0, 28, 56, 84 and 112; the first three
        // tracks hold five clips, the others four.
        for (int c = midiTrack; c < shape.midiClips; c += shape.midiTracks) {
          // Every third clip is programmed, the rest are played. Clip ids count up in writing
          // order, while c picks the note count.
          track.add(midiClip(++midiClipIndex, at, counts[static_cast<size_t>(c)], c % 3 != 0, dice));
          // The clip's own length plus a gap of 4 beats, so clips on a track do not overlap.
          at += std::max<double>(16, static_cast<double>(counts[static_cast<size_t>(c)]) / 12) + 4;
        }
        set.add(track);
        ++midiTrack;
      } else if (audioTrack < shape.audioTracks) {
        TrackBuilder track = TrackBuilder::audio("Audio " + std::to_string(audioTrack + 1));
        track.id(std::to_string(300 + audioTrack));
        frame(track, groupId);
        track.add(stockDevice("Eq8", 40, nextId, dice));
        // Clips of 16 beats start every 20: 60 clips on 3 tracks make 20 each, the last starting
        // at beat 380.
        for (int c = audioTrack, n = 0; c < shape.audioClips; c += shape.audioTracks, ++n) {
          track.add(audioClip(++audioClipIndex, n * 20.0, shape, dice));
        }
        set.add(track);
        ++audioTrack;
      }
    }
  }
  for (int r = 0; r < shape.returnTracks; ++r) {
    // Letters start again at A after 26 returns; the ids still tell them apart.
    TrackBuilder ret = TrackBuilder::ret(std::string(1, static_cast<char>('A' + r % 26)) + "-Return");
    ret.id(std::to_string(400 + r));
    frame(ret, "-1");
    ret.add(stockDevice(r % 2 == 0 ? "Reverb" : "Delay", 40, nextId, dice));
    set.add(ret);
  }
  return set.xml();
}

}  // namespace testing_support
