// How fast sets are read, and in how much memory.
//
//   set_reader_bench [set.als ...] [--benchmark_filter=...]
//   set_reader_bench --generate=<file.als>   (writes the generated set, for profiling)
//   set_reader_bench --cases [--benchmark_filter=...]   (only the Google Benchmark cases)
//
// First prints, side by side for each set (those named, else a generated set of at least 50 MB
// of XML and the largest real set of the corpus beside the checkout), the time of a bare gunzip
// in this process and of the gzip program, of the scanner alone (gunzip and XML, no model), of
// the read (ParseFile), of writing the model's JSON and of the whole inspect (read and JSON),
// each with its peak memory; the read and the inspect also with expat alone, the reader the fast
// scanner replaces. Every figure comes from a child process of its own, so one phase's memory
// does not hide in another's peak. Times are wall seconds, best of the runs; with
// TAMSEL_BENCH_CPU=1 the process's CPU seconds, steadier on a machine shared with builds. Then
// the Google Benchmark cases run: generated sets (plain and gzip) and the largest real sets of
// the corpus.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/ableton/xml_attributes.h"
#include "internal/ableton/xml_stream.h"
#include "internal/ableton/xml_stream_scanner.h"
#include "internal/base/gzip.h"
#include "internal/base/json_writer.h"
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

// A stock parameter as the DAW writes it: beside the value, a remote-control id, a controller
// range and a modulation target, which the reader walks past.
std::string stockParameterXml(const std::string& name, int target) {
  return "<" + name + "><LomId Value=\"0\"/><Manual Value=\"0.5\"/><MidiControllerRange><Min Value=\"0\"/>" +
         "<Max Value=\"1\"/></MidiControllerRange><AutomationTarget Id=\"" + std::to_string(target) +
         "\"><LockEnvelope Value=\"0\"/></AutomationTarget><ModulationTarget Id=\"" + std::to_string(target + 1) +
         "\"><LockEnvelope Value=\"0\"/></ModulationTarget></" + name + ">";
}

// Hex text of a plug-in's state, in lines as the DAW writes it.
std::string stateText(size_t bytes, int seed) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  unsigned value = static_cast<unsigned>(seed) * 2654435761u;
  for (size_t i = 0; i < bytes; ++i) {
    if (i % 80 == 0) out += "\n\t\t\t\t\t\t";
    value = value * 1103515245u + 12345u;
    out += kHex[(value >> 16) & 15];
  }
  return out + "\n";
}

// One track shaped like those of a large real set: racks of stock devices with many parameters,
// plug-ins with parameters and state, clips with notes, warp markers and samples, and automation.
TrackBuilder realisticTrack(int t, int& nextId) {
  TrackBuilder track = (t % 3 == 0) ? TrackBuilder::audio("Audio " + std::to_string(t))
                                    : TrackBuilder::midi("Track " + std::to_string(t));
  track.volume("0.8", std::to_string(nextId++));
  track.pan("0", std::to_string(nextId++)).send("0", "0.1", "true");
  for (int d = 0; d < 3; ++d) {
    DeviceBuilder device(d == 0 ? "Eq8" : d == 1 ? "Compressor2" : "AutoFilter");
    device.id(std::to_string(nextId++));
    std::string raw;
    for (int p = 0; p < 48; ++p) {
      raw += stockParameterXml("Parameter" + std::to_string(p), nextId);
      nextId += 2;
    }
    device.raw(raw);
    track.add(device);
  }
  DeviceBuilder plugin = DeviceBuilder::vst3("Synth " + std::to_string(t % 7));
  plugin.id(std::to_string(nextId++)).state(stateText(24 * 1024, t));
  for (int p = 0; p < 96; ++p) {
    plugin.pluginParam({.index = std::to_string(p),
                        .name = "Param " + std::to_string(p),
                        .parameterId = std::to_string(p),
                        .visualIndex = std::to_string(p),
                        .value = "0.25",
                        .automationTargetId = std::to_string(nextId++)});
  }
  track.add(plugin);
  if (t % 3 == 0) {
    for (int c = 0; c < 8; ++c) {
      ClipBuilder clip = ClipBuilder::audio(std::to_string(c * 16));
      clip.name("Take " + std::to_string(c)).loop("0", "16", "true").isWarped("true").warpMode("0");
      clip.sample({.RelativePathType = "3",
                   .RelativePath = "Samples/Recorded/take " + std::to_string(t) + "-" + std::to_string(c) + ".wav",
                   .Path = "/Users/me/Music/Song Project/Samples/Recorded/take.wav",
                   .Type = "1",
                   .OriginalFileSize = "1234567",
                   .OriginalCRC = "4242"});
      for (int w = 0; w < 8; ++w) clip.warpMarker({.secTime = std::to_string(w * 0.5), .beatTime = std::to_string(w)});
      track.add(clip);
    }
  } else {
    for (int c = 0; c < 4; ++c) {
      ClipBuilder clip = ClipBuilder::midi(std::to_string(c * 16));
      clip.name("Pattern " + std::to_string(c)).loop("0", "16", "true");
      for (int n = 0; n < 300; ++n) {
        clip.note({.pitch = std::to_string(36 + n % 24),
                   .time = std::to_string(n * 0.25),
                   .velocity = std::to_string(64 + n % 60),
                   .noteId = std::to_string(n + 1)});
      }
      track.add(clip);
    }
  }
  for (int e = 0; e < 6; ++e) {
    EnvelopeBuilder envelope(std::to_string(nextId - 1 - e), std::to_string(e));
    for (int v = 0; v < 120; ++v) envelope.floatEvent(std::to_string(v * 0.5), std::to_string(v % 10 * 0.1));
    track.add(envelope);
  }
  return track;
}

// A set of at least minXmlBytes of XML, written gzip-compressed as the DAW saves sets.
void writeGeneratedSet(const std::filesystem::path& file, size_t minXmlBytes) {
  int tracks = 16;
  for (;;) {
    SetBuilder set;
    set.tempo("124").timeSignature("201");
    int nextId = 100;
    for (int t = 0; t < tracks; ++t) set.add(realisticTrack(t, nextId));
    std::string xml = set.xml();
    if (xml.size() >= minXmlBytes) {
      testing_support::writeFile(file, testing_support::gzipForTest(xml));
      return;
    }
    tracks = static_cast<int>(static_cast<double>(tracks) * static_cast<double>(minXmlBytes) /
                              static_cast<double>(xml.size()) * 1.05) + 1;
  }
}

// ---- side-by-side figures -------------------------------------------------------------------

struct Figures {
  double seconds = 0;      // best of the runs
  double jsonSeconds = 0;  // inspect only: the JSON part of the best run
  long peakKiB = 0;        // peak resident memory of the child
  unsigned long long bytes = 0;  // what the phase produced (XML or JSON bytes)
  bool ok = true;
  char error[256] = {};
};

bool cpuTimes() {
  static const bool cpu = [] {
    const char* value = std::getenv("TAMSEL_BENCH_CPU");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return cpu;
}

// CPU seconds of the children waited for so far.
double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double now() {
  if (cpuTimes()) {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the phase in a child process and returns what it measured.
Figures inChild(const std::function<void(Figures&)>& phase) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures figures;
    phase(figures);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.peakKiB = usage.ru_maxrss;
    if (write(fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures figures;
  figures.ok = read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return figures;
}

void fail(Figures& figures, const std::string& message) {
  figures.ok = false;
  std::snprintf(figures.error, sizeof figures.error, "%s", message.c_str());
}

constexpr int kRuns = 3;

// Runs "gzip -dc file" with its output thrown away; false when there is no gzip program.
bool runGzipProgram(const std::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  char gzip[] = "gzip";
  char dc[] = "-dc";
  char* const args[] = {gzip, dc, path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "gzip", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The XML of a set, decompressed as it is read (or the bytes themselves when they are plain XML).
class SetXmlSource : public ableton::ByteSource {
 public:
  explicit SetXmlSource(std::string_view bytes)
      : gzip_(base::isGzip(bytes)), reader_(base::bytesSource(bytes), ableton::kMaxSetXmlBytes), plain_(bytes) {}
  base::Result<size_t> read(char* buffer, size_t capacity) override {
    if (gzip_) return reader_.read(buffer, capacity);
    const size_t n = std::min(capacity, plain_.size());
    std::memcpy(buffer, plain_.data(), n);
    plain_.remove_prefix(n);
    return n;
  }

 private:
  bool gzip_;
  base::GzipReader reader_;
  std::string_view plain_;
};

// Counts what the scanner hands over and keeps nothing: the scanner's own cost.
class CountingHandler : public ableton::XmlHandler {
 public:
  void startElement(std::string_view, const ableton::XmlAttributes& attributes) override {
    ++elements;
    attributeCount += static_cast<size_t>(attributes.end() - attributes.begin());
  }
  void endElement(std::string_view) override {}
  void characters(std::string_view text) override { textBytes += text.size(); }
  size_t elements = 0;
  size_t attributeCount = 0;
  size_t textBytes = 0;
};

// The scanner alone over the decompressed set, with a handler that keeps nothing.
Figures scanFigures(const std::filesystem::path& file) {
  return inChild([&](Figures& f) {
    f.seconds = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      const double start = now();
      const std::string bytes = testing_support::readFile(file);
      SetXmlSource source(bytes);
      CountingHandler handler;
      base::Result<bool> scanned = ableton::scanXml(source, handler);
      if (!scanned.ok()) return fail(f, scanned.error().message());
      if (!*scanned) return fail(f, "the scanner declined the set");
      f.seconds = std::min(f.seconds, now() - start);
      f.bytes = handler.elements;
    }
  });
}

// The read of the set with the given XML reader, and with writeJson what "tamsel inspect" does
// after it: the model's indented JSON, written as it is made.
Figures readFigures(const std::filesystem::path& file, ableton::XmlReaderChoice reader, bool writeJson) {
  return inChild([&](Figures& f) {
    f.seconds = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      const double start = now();
      const std::string bytes = testing_support::readFile(file);
      base::Result<ableton::Manifest> manifest = ableton::ParseBytesWith(bytes, file.parent_path(), reader);
      if (!manifest.ok()) return fail(f, manifest.error().message());
      const double read = now();
      if (!writeJson) {
        f.seconds = std::min(f.seconds, read - start);
        continue;
      }
      FILE* sink = std::fopen("/dev/null", "w");
      unsigned long long jsonBytes = 0;
      base::Error err = base::json::marshalTo(*manifest, base::json::Style::Indented, [&](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), sink);
        jsonBytes += piece.size();
      });
      std::fclose(sink);
      if (err) return fail(f, err.message());
      const double done = now();
      if (done - start < f.seconds) {
        f.seconds = done - start;
        f.jsonSeconds = done - read;
      }
      f.bytes = jsonBytes;
    }
  });
}

void report(const std::filesystem::path& file) {
  const std::string bytes = testing_support::readFile(file);

  // The bare gunzip, as "gunzip -c set.als > /dev/null" does it: decompressed through one
  // buffer, kept nowhere.
  Figures gunzip = inChild([&](Figures& f) {
    f.seconds = 1e9;
    std::vector<char> buffer(256 * 1024);
    for (int run = 0; run < kRuns; ++run) {
      const double start = now();
      unsigned long long total = 0;
      if (base::isGzip(bytes)) {
        base::GzipReader reader(base::bytesSource(bytes), ableton::kMaxSetXmlBytes);
        for (;;) {
          base::Result<size_t> got = reader.read(buffer.data(), buffer.size());
          if (!got.ok()) return fail(f, got.error().message());
          if (*got == 0) break;
          total += *got;
        }
      } else {
        total = bytes.size();
      }
      f.seconds = std::min(f.seconds, now() - start);
      f.bytes = total;
    }
  });
  // The gzip program itself, "gzip -dc set.als > /dev/null", when the machine has one.
  Figures program = inChild([&](Figures& f) {
    f.seconds = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      const auto clock = [] { return cpuTimes() ? childCpuSeconds() : now(); };
      const double start = clock();
      if (!runGzipProgram(file)) return fail(f, "no gzip program");
      f.seconds = std::min(f.seconds, clock() - start);
    }
  });
  const Figures scan = scanFigures(file);
  const Figures parse = readFigures(file, ableton::XmlReaderChoice::Fast, false);
  const Figures parseExpat = readFigures(file, ableton::XmlReaderChoice::Expat, false);
  const Figures inspect = readFigures(file, ableton::XmlReaderChoice::Fast, true);
  const Figures inspectExpat = readFigures(file, ableton::XmlReaderChoice::Expat, true);

  const Figures* const all[] = {&gunzip, &parse, &parseExpat, &inspect, &inspectExpat};
  for (const Figures* figures : all) {
    if (!figures->ok) {
      std::printf("%s: failed: %s\n", file.string().c_str(), figures->error);
      return;
    }
  }
  const double xmlMiB = static_cast<double>(gunzip.bytes) / 1048576.0;
  const auto ratio = [&](double seconds) { return seconds / gunzip.seconds; };
  const auto memory = [&](long kib) { return static_cast<double>(kib) / 1024.0 / xmlMiB; };
  std::printf("set %s: %.1f MiB on disk, %.1f MiB of XML, %.1f MiB of JSON (best of %d runs)\n", file.string().c_str(),
              static_cast<double>(bytes.size()) / 1048576.0, xmlMiB, static_cast<double>(inspect.bytes) / 1048576.0,
              kRuns);
  std::printf("%-14s %10s %10s %10s %12s %12s\n", "phase", "seconds", "x gunzip", "x program", "peak MiB",
              "peak / XML");
  const auto row = [&](const char* phase, double seconds, long peakKiB) {
    char versusProgram[32] = "";
    if (program.ok) std::snprintf(versusProgram, sizeof versusProgram, "%.2f", seconds / program.seconds);
    char peak[32] = "", perXml[32] = "";
    if (peakKiB > 0) {
      std::snprintf(peak, sizeof peak, "%.1f", static_cast<double>(peakKiB) / 1024.0);
      std::snprintf(perXml, sizeof perXml, "%.2f", memory(peakKiB));
    }
    std::printf("%-14s %10.3f %10.2f %10s %12s %12s\n", phase, seconds, ratio(seconds), versusProgram, peak, perXml);
  };
  row("gunzip", gunzip.seconds, gunzip.peakKiB);
  if (program.ok) row("gzip program", program.seconds, 0);
  if (scan.ok) {
    row("scan", scan.seconds, scan.peakKiB);
  } else {
    std::printf("%-14s %s\n", "scan", scan.error);
  }
  row("read", parse.seconds, parse.peakKiB);
  row("read expat", parseExpat.seconds, parseExpat.peakKiB);
  row("json", inspect.jsonSeconds, 0);
  row("inspect", inspect.seconds, inspect.peakKiB);
  row("inspect expat", inspectExpat.seconds, inspectExpat.peakKiB);
}

// ---- Google Benchmark cases -------------------------------------------------------------------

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

// The corpus beside the checkout, or the one TAMSEL_CORPUS_DIR names.
std::filesystem::path corpusDir() {
  const char* dir = std::getenv("TAMSEL_CORPUS_DIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : std::filesystem::path(TAMSEL_CORPUS_DIR);
}

void BM_CorpusSet(benchmark::State& state, const char* name) {
  const std::filesystem::path file = corpusDir() / "als" / name;
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("corpus not present");
    return;
  }
  parseBytes(state, testing_support::readFile(file));
}
BENCHMARK_CAPTURE(BM_CorpusSet, als100000, "dawtool__als100000.als");
BENCHMARK_CAPTURE(BM_CorpusSet, live9_patch, "dawtool__live9-patch-2-0point.als");
BENCHMARK_CAPTURE(BM_CorpusSet, helios, "apa__helios_2021-07-26_174631.als");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static constexpr std::string_view kGenerate = "--generate=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kGenerate)) {
    writeGeneratedSet(std::string_view(argv[1]).substr(kGenerate.size()), size_t{50} << 20);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--cases") {
    // Only the cases, for a profiler that should see nothing else.
  } else if (argc >= 2) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).starts_with("--")) {
        std::fprintf(stderr, "usage: %s [set.als ... | --generate=file.als | --cases] [--benchmark_...]\n", argv[0]);
        return 2;
      }
      report(argv[i]);
    }
  } else {
    testing_support::TempDir dir;
    const std::filesystem::path file = dir / "Generated Project" / "Generated.als";
    // Generated in a child, so the builders' memory is not part of the figures' processes.
    inChild([&](Figures&) { writeGeneratedSet(file, size_t{50} << 20); });
    report(file);
    const std::filesystem::path largest = corpusDir() / "als" / "dawtool__live9-patch-2-0point.als";
    if (std::filesystem::exists(largest)) report(largest);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
