// How fast sets are read: a generated set of many tracks, clips, notes and devices (plain and
// gzip), and the largest real sets of the corpus beside the checkout when it is there.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "internal/ableton/set_reader.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace {

using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

std::string generatedSet(int tracks) {
  SetBuilder set;
  set.tempo("124").timeSignature("201");
  for (int t = 0; t < tracks; ++t) {
    TrackBuilder track = TrackBuilder::midi("Track " + std::to_string(t));
    track.volume("0.8", std::to_string(1000 + t)).send("0", "0.1", "true");
    ClipBuilder clip = ClipBuilder::midi("0");
    for (int n = 0; n < 256; ++n) clip.note({.pitch = std::to_string(36 + n % 24), .time = std::to_string(n)});
    track.add(clip);
    DeviceBuilder eq("Eq8");
    for (int b = 0; b < 8; ++b) eq.param("Bands." + std::to_string(b) + "/ParameterA/Freq", "440");
    track.add(eq).add(DeviceBuilder::vst3("Synth").state(std::string(4096, 'A')));
    EnvelopeBuilder envelope(std::to_string(1000 + t));
    for (int e = 0; e < 64; ++e) envelope.floatEvent(std::to_string(e), "0.5");
    track.add(envelope);
    set.add(track);
  }
  return set.xml();
}

void parseBytes(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    base::Result<ableton::Manifest> manifest = ableton::ParseBytes(bytes, "/project");
    if (!manifest.ok()) state.SkipWithError(manifest.error().message().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_GeneratedPlain(benchmark::State& state) {
  static const std::string xml = generatedSet(32);
  parseBytes(state, xml);
}
BENCHMARK(BM_GeneratedPlain);

void BM_GeneratedGzip(benchmark::State& state) {
  static const std::string gz = testing_support::gzipForTest(generatedSet(32));
  parseBytes(state, gz);
}
BENCHMARK(BM_GeneratedGzip);

void BM_CorpusSet(benchmark::State& state, const char* name) {
  const std::filesystem::path file = std::filesystem::path(TAMSEL_CORPUS_DIR) / "als" / name;
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("corpus not present");
    return;
  }
  parseBytes(state, testing_support::readFile(file));
}
BENCHMARK_CAPTURE(BM_CorpusSet, live9_patch, "dawtool__live9-patch-2-0point.als");
BENCHMARK_CAPTURE(BM_CorpusSet, helios, "apa__helios_2021-07-26_174631.als");

}  // namespace
