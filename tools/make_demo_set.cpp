// Writes a small demo Ableton Live set, with one sample beside it, into the project folder given
// on the command line, and prints the set's path. The set is our own generated XML, shaped like
// the DAW's sets: tracks with mixer values, devices, clips with notes, a return track, locators,
// a groove and a key, so `tamsel inspect` has something of everything to show.
//
// Usage: make_demo_set <project-folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "internal/ableton/model.h"
#include "internal/testing/ableton_set_builder.h"

namespace {

using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

void appendLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A tenth of a second of silence: mono, 16-bit, 44.1 kHz PCM.
std::string silentWav() {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kDataBytes = kRate / 10 * 2;
  std::string wav = "RIFF";
  appendLE(wav, 36 + kDataBytes, 4);
  wav += "WAVEfmt ";
  appendLE(wav, 16, 4);        // format chunk size
  appendLE(wav, 1, 2);         // PCM
  appendLE(wav, 1, 2);         // channels
  appendLE(wav, kRate, 4);     // sample rate
  appendLE(wav, kRate * 2, 4);  // bytes per second
  appendLE(wav, 2, 2);         // block align
  appendLE(wav, 16, 2);        // bits per sample
  wav += "data";
  appendLE(wav, kDataBytes, 4);
  wav.append(kDataBytes, '\0');
  return wav;
}

std::string demoSet(const std::filesystem::path& project) {
  ableton::FileReference kick;
  kick.RelativePathType = "3";
  kick.RelativePath = "Samples/Imported/Kick.wav";
  kick.Path = (project / "Samples" / "Imported" / "Kick.wav").string();
  kick.Type = "1";
  kick.OriginalFileSize = std::to_string(silentWav().size());

  ClipBuilder riff = ClipBuilder::midi("0").id("1").name("Bass Riff").currentEnd("8").loop("0", "8", "true");
  for (int bar = 0; bar < 2; ++bar) {
    const std::string base = std::to_string(bar * 4);
    riff.note({.pitch = "36", .time = base, .duration = "1", .velocity = "110"});
    riff.note({.pitch = "43", .time = std::to_string(bar * 4 + 2), .duration = "0.5", .velocity = "96"});
  }

  return SetBuilder()
      .tempo("124", "8")
      .timeSignature("201")
      .globalGrooveAmount("100")
      .scale("9", "1")
      .inKey("true")
      .locator({.id = "1", .name = "Intro", .time = "0"})
      .locator({.id = "2", .name = "Drop", .time = "32"})
      .groove({.id = "0", .name = "Swing 16-55", .timingAmount = "55"})
      .add(TrackBuilder::midi("Bass")
               .color("13")
               .volume("0.7079457045", "20")
               .pan("-0.1")
               .send("0", "0.25", "true")
               .add(DeviceBuilder::vst3("Serum").id("3").preset("Sub Bass"))
               .add(DeviceBuilder("Compressor2").id("4").param("Threshold", "0.35").param("Ratio", "4"))
               .add(riff)
               .add(EnvelopeBuilder("20", "1").floatEvent("0", "0.5").floatEvent("16", "0.7079457045")))
      .add(TrackBuilder::audio("Drums")
               .color("2")
               .volume("1")
               .add(DeviceBuilder("Eq8").id("5"))
               .add(ClipBuilder::audio("0").id("2").name("Kick Loop").currentEnd("16").isWarped("true").sample(kick)))
      .add(TrackBuilder::ret("A-Reverb").add(DeviceBuilder("Reverb").id("6").param("DecayTime", "2400")))
      .gzip();
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "make_demo_set: create %s: %s\n", path.parent_path().c_str(), ec.message().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_demo_set: write %s failed\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: make_demo_set <project-folder>\n");
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path project = std::filesystem::absolute(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "make_demo_set: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  const std::filesystem::path set = project / "Demo Song.als";
  if (!writeFile(project / "Samples" / "Imported" / "Kick.wav", silentWav())) return 1;
  if (!writeFile(set, demoSet(project))) return 1;
  std::printf("%s\n", set.c_str());
  return 0;
}
