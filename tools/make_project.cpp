// Writes a realistic project folder for demos and benchmarks: Ableton sets made by the test set
// builder and recorded takes (WAV files of deterministic noise) that the sets play, optionally
// with one loop kept outside the folder so that a checkpoint bundles it. With --edit it rewrites
// only the sets, as a producer's next session would: a faster tempo, a louder bass and a new
// keys track, the same samples.
//
// --notes N adds a long MIDI part of N notes to the first set, for a set of many megabytes.
// --note-heavy N makes the first set instead one shaped like a long note-heavy arrangement saved
// by Live 11, N notes in 115 clips on 28 MIDI tracks, with 20 group, 3 audio and 7 return tracks
// and 60 audio clips playing the takes (internal/testing/note_heavy_set.h); --edit changes its
// tempo.
//
// Usage: make_project [--sets N] [--files N] [--bytes TOTAL] [--notes N] [--note-heavy N] [--outside FOLDER]
//                     [--edit] <project-folder>
// Prints the paths of the sets it wrote, one a line.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/note_heavy_set.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

struct Options {
  int sets = 1;
  int files = 200;
  int64_t bytes = 100 << 20;
  int64_t notes = 0;
  int64_t noteHeavy = 0;
  std::string outside;
  bool edit = false;
  std::string project;
};

void appendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A mono 16-bit WAV file of about the given size whose samples are noise seeded by seed, so
// every take has its own content.
std::string noiseWav(int64_t size, uint32_t seed) {
  uint32_t data = size > 44 ? static_cast<uint32_t>(size - 44) & ~1u : 2;
  std::string wav = "RIFF";
  appendLE(wav, 36 + data, 4);
  wav += "WAVEfmt ";
  appendLE(wav, 16, 4);
  appendLE(wav, 1, 2);
  appendLE(wav, 1, 2);
  appendLE(wav, 44100, 4);
  appendLE(wav, 88200, 4);
  appendLE(wav, 2, 2);
  appendLE(wav, 16, 2);
  wav += "data";
  appendLE(wav, data, 4);
  size_t start = wav.size();
  wav.resize(start + data);
  uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
  for (size_t i = start; i + 8 <= wav.size(); i += 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(&wav[i], &state, 8);
  }
  return wav;
}

bool writeFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_project: write %s failed\n", path.c_str());
    return false;
  }
  return true;
}

std::string takeName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Take %03d.wav", i + 1);
  return name;
}

ableton::FileReference sampleRef(const fs::path& file, const fs::path& project) {
  ableton::FileReference ref;
  std::error_code ec;
  fs::path rel = fs::relative(file, project, ec);
  bool inside = !ec && !rel.empty() && rel.native().rfind("..", 0) != 0;
  ref.RelativePathType = inside ? "3" : "1";
  ref.RelativePath = inside ? rel.string() : "";
  ref.Path = file.string();
  ref.Type = "1";
  return ref;
}

// One set playing up to eight of the takes (those with index set, set + sets, ...), and the
// outside loop when there is one and this is the first set.
std::string setBytes(const Options& o, int set, const fs::path& project, const std::vector<fs::path>& takes,
                     const fs::path& outsideLoop) {
  if (set == 0 && o.noteHeavy > 0) {
    testing_support::NoteHeavyShape shape;
    shape.notes = o.noteHeavy;
    shape.tempo = o.edit ? "128" : "120";
    for (const fs::path& take : takes) shape.samples.push_back(sampleRef(take, project));
    return testing_support::gzipForTest(testing_support::noteHeavySetXml(shape));
  }
  SetBuilder builder;
  builder.tempo(o.edit ? "128" : "120").timeSignature("201");
  TrackBuilder drums = TrackBuilder::audio("Drums").volume(o.edit ? "0.85" : "0.7079457045");
  int clips = 0;
  for (size_t i = static_cast<size_t>(set); i < takes.size() && clips < 8; i += static_cast<size_t>(o.sets)) {
    std::string at = std::to_string(clips * 16);
    ++clips;
    drums.add(ClipBuilder::audio(at).id(std::to_string(clips)).name("Take").currentEnd(std::to_string(clips * 16))
                  .sample(sampleRef(takes[i], project)));
  }
  if (set == 0 && !outsideLoop.empty()) {
    drums.add(ClipBuilder::audio("128").id("100").name("Outside Loop").currentEnd("144")
                  .sample(sampleRef(outsideLoop, project)));
  }
  builder.add(drums);
  ClipBuilder riff = ClipBuilder::midi("0").id("200").name("Bass Riff").currentEnd("8");
  riff.note({.pitch = "36", .time = "0", .duration = "1"});
  riff.note({.pitch = o.edit ? "41" : "43", .time = "2", .duration = "0.5"});
  builder.add(TrackBuilder::midi("Bass")
                  .volume(o.edit ? "0.9" : "0.7079457045")
                  .add(DeviceBuilder::vst3("Serum").id("3"))
                  .add(DeviceBuilder("Compressor2").id("4").param("Threshold", o.edit ? "0.3" : "0.35"))
                  .add(riff));
  if (set == 0 && o.notes > 0) {
    ClipBuilder part = ClipBuilder::midi("0").id("400").name("Long Part").currentEnd(std::to_string(o.notes / 4 + 1));
    for (int64_t i = 0; i < o.notes; ++i) {
      part.note({.pitch = std::to_string(36 + i % 48), .time = std::to_string(i / 4) + "." + std::to_string(i % 4 * 25),
                 .duration = "0.25"});
    }
    builder.add(TrackBuilder::midi("Lead").add(part));
  }
  if (o.edit) {
    builder.add(TrackBuilder::midi("Keys").add(ClipBuilder::midi("16").id("300").name("Chords").currentEnd("32")
                                                   .note({.pitch = "60", .time = "0", .duration = "4"})));
  }
  return builder.gzip();
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_project: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--sets" || a == "--files" || a == "--bytes" || a == "--notes" || a == "--note-heavy" ||
        a == "--outside") {
      const char* v = value(a.c_str());
      if (v == nullptr) return false;
      if (a == "--outside") {
        o.outside = v;
        continue;
      }
      char* end = nullptr;
      long long n = std::strtoll(v, &end, 10);
      if (*v == '\0' || *end != '\0' || n < 0) {
        std::fprintf(stderr, "make_project: %s needs a number, not %s\n", a.c_str(), v);
        return false;
      }
      if (a == "--sets") o.sets = static_cast<int>(n);
      if (a == "--files") o.files = static_cast<int>(n);
      if (a == "--bytes") o.bytes = n;
      if (a == "--notes") o.notes = n;
      if (a == "--note-heavy") o.noteHeavy = n;
    } else if (a == "--edit") {
      o.edit = true;
    } else if (o.project.empty() && !a.empty() && a[0] != '-') {
      o.project = a;
    } else {
      return false;
    }
  }
  return !o.project.empty() && o.sets >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: make_project [--sets N] [--files N] [--bytes TOTAL] [--notes N] [--note-heavy N] "
                 "[--outside FOLDER] [--edit] <project-folder>\n");
    return 2;
  }
  std::error_code ec;
  fs::path project = fs::absolute(o.project, ec);
  std::vector<fs::path> takes;
  for (int i = 0; i < o.files; ++i) takes.push_back(project / "Samples" / "Recorded" / takeName(i));
  fs::path outsideLoop;
  if (!o.outside.empty()) outsideLoop = fs::absolute(o.outside, ec) / "Outside Loop.wav";

  if (!o.edit) {
    int64_t each = o.files > 0 ? o.bytes / o.files : 0;
    for (int i = 0; i < o.files; ++i) {
      if (!writeFile(takes[static_cast<size_t>(i)], noiseWav(each, static_cast<uint32_t>(i)))) return 1;
    }
    if (!outsideLoop.empty() && !writeFile(outsideLoop, noiseWav(64 << 10, 0xC0FFEE))) return 1;
  }
  for (int s = 0; s < o.sets; ++s) {
    fs::path set = project / (s == 0 ? std::string("Song.als") : "Song " + std::to_string(s + 1) + ".als");
    if (!writeFile(set, setBytes(o, s, project, takes, outsideLoop))) return 1;
    std::printf("%s\n", set.c_str());
  }
  return 0;
}
