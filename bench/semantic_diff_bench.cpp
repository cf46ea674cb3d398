// How fast two versions of a large set are compared, beside how fast they are read: a generated
// set of many tracks with clips, notes, devices and automation, and a copy with a few hundred
// edits (notes moved, a device added, automation points changed, a clip transposed).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/testing/ableton_set_builder.h"

namespace {

using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// Even tracks are MIDI and odd ones audio, so 24 of the 48 hold notes: 24 x 16 clips x 64 notes
// makes 24,576 notes in each version. The edits below pick tracks and clips by fixed numbers, so
// much smaller counts here would drop some of them.
constexpr int kTracks = 48;
constexpr int kClipsPerTrack = 16;
constexpr int kNotesPerClip = 64;

// Builds both versions with the same loops, so ids, names and order agree and the edits stand out
// as the only differences. Nothing is random, so results can be compared between runs.
std::string generatedSet(bool edited) {
  SetBuilder set;
  set.tempo("124").timeSignature("201");
  for (int l = 0; l < 8; ++l) set.locator({std::to_string(l), "Part " + std::to_string(l), std::to_string(l * 64)});
  for (int t = 0; t < kTracks; ++t) {
    const bool midi = t % 2 == 0;
    const std::string id = std::to_string(100 + t);
    const std::string name = "Track " + std::to_string(t);
    TrackBuilder track = midi ? TrackBuilder::midi(name) : TrackBuilder::audio(name);
    track.id(id).volume("0.8", std::to_string(1000 + t)).pan("0");
    for (int c = 0; c < kClipsPerTrack; ++c) {
      // Clips lie end to end, 16 apart: clip 3 runs from 48 to 64. The 64 notes at steps of 0.25
      // fill the same length.
      const std::string start = std::to_string(c * 16);
      ClipBuilder clip = midi ? ClipBuilder::midi(start) : ClipBuilder::audio(start);
      clip.id(std::to_string(c + 1)).name("Clip " + std::to_string(c)).currentStart(start);
      clip.currentEnd(std::to_string(c * 16 + 16));
      if (midi) {
        for (int n = 0; n < kNotesPerClip; ++n) {
          // A few hundred notes move by a sixteenth in the edited copy.
          const bool moved = edited && t < 8 && c < 4 && n % 2 == 0;
          // Moved are the even notes in clips 0 to 3 of tracks 0, 2, 4 and 6: 4 x 4 x 32 = 512.
          // The shift is half the note spacing, so note 2 goes from 0.5 to 0.625, still before
          // note 3 at 0.75, and keeps its id.
          const std::string time = std::to_string(n * 0.25 + (moved ? 0.125 : 0));
          clip.note({.pitch = std::to_string(36 + n % 24), .time = time, .noteId = std::to_string(n + 1)});
        }
      } else {
        ableton::FileReference ref;
        ref.RelativePath = "Samples/loop" + std::to_string(t) + "_" + std::to_string(c) + ".wav";
        // Track 1 is odd, hence audio, so all 16 of its clips are transposed; an even number here
        // would never match.
        clip.sample(ref).pitch(edited && t == 1 ? "2" : "0", "0").sampleVolume("1").warpMode("0");
      }
      track.add(clip);
    }
    DeviceBuilder eq("Eq8");
    eq.id("1");
    for (int b = 0; b < 8; ++b) {
      eq.param("Bands." + std::to_string(b) + "/ParameterA/Freq", edited && t == 3 && b == 0 ? "880" : "440");
    }
    track.add(eq).add(DeviceBuilder::vst3("Synth").id("2").state(std::string(2048, 'A')));
    if (edited && t == 5) track.add(DeviceBuilder("Reverb").id("3"));
    // The id given to volume() above, 1000 + t; change the two together.
    EnvelopeBuilder envelope(std::to_string(1000 + t));
    for (int e = 0; e < 128; ++e) {
      // Every fourth of 128 points on six tracks: 192 changed values, with their times kept.
      const bool changed = edited && t < 6 && e % 4 == 0;
      envelope.floatEvent(std::to_string(e * 2), changed ? "0.25" : "0.5");
    }
    track.add(envelope);
    set.add(track);
  }
  return set.gzip();
}

// Built on the first call and kept until the process ends, so the cases share one copy.
const std::string& beforeBytes() {
  static const std::string bytes = generatedSet(false);
  return bytes;
}

const std::string& afterBytes() {
  static const std::string bytes = generatedSet(true);
  return bytes;
}

// Reading both versions, as a comparison of two stored sets needs.
void BM_ReadBothSets(benchmark::State& state) {
  beforeBytes();  // generate outside the timing
  afterBytes();
  for (auto _ : state) {
    auto before = ableton::ParseBytes(beforeBytes(), "/project");
    auto after = ableton::ParseBytes(afterBytes(), "/project");
    if (!before.ok() || !after.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(before);
    benchmark::DoNotOptimize(after);
  }
}
BENCHMARK(BM_ReadBothSets)->Unit(benchmark::kMillisecond);

// Reading one version.
void BM_ReadOneSet(benchmark::State& state) {
  // Without this, the first timed pass would also build the set when this case runs alone.
  afterBytes();
  for (auto _ : state) {
    auto after = ableton::ParseBytes(afterBytes(), "/project");
    if (!after.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(after);
  }
  state.counters["gzipKiB"] = static_cast<double>(afterBytes().size()) / 1024;
}
BENCHMARK(BM_ReadOneSet)->Unit(benchmark::kMillisecond);

// The diff alone, on models read once.
void BM_DiffOnly(benchmark::State& state) {
  auto before = ableton::ParseBytes(beforeBytes(), "/project");
  auto after = ableton::ParseBytes(afterBytes(), "/project");
  // Leaves before the loop, which dereferences both results.
  if (!before.ok() || !after.ok()) {
    state.SkipWithError("read failed");
    return;
  }
  size_t records = 0;
  for (auto _ : state) {
    auto changes = ableton::SummarizeSemanticChanges(&*before, &*after);
    records = changes.size();
    benchmark::DoNotOptimize(changes);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_DiffOnly)->Unit(benchmark::kMillisecond);

}  // namespace
