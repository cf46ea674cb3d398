// Small hostile sets that once made the reader use gigabytes or minutes: each is generated here,
// read in a child process of its own, and must give a model or a clear error within a bound of
// memory and time. The child measures its own peak memory; a reader that runs away is stopped
// by an alarm (and, outside AddressSanitizer, which reserves a vast address space, by an
// address-space limit) instead of exhausting the machine.
//
// Reading the decompression bomb works through 1 GiB of XML and takes a second or two: the
// bound on decompressed XML cannot be shown with less.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "internal/ableton/set_reader.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/address_sanitizer.h"

namespace ableton {
namespace {

using testing::HasSubstr;

#ifdef TAMSEL_ASAN
// AddressSanitizer keeps freed memory in quarantine and runs several times slower.
constexpr long kMaxPeakMiB = 768;
constexpr unsigned kMaxSeconds = 40;
#else
constexpr long kMaxPeakMiB = 256;
constexpr unsigned kMaxSeconds = 10;
#endif

// A set with a MIDI track around the given track content.
std::string setWithTrack(const std::string& trackContent, const std::string& trackName = "T") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton Creator=\"Test\"><LiveSet><Tracks>"
         "<MidiTrack Id=\"1\"><Name><EffectiveName Value=\"" +
         trackName + "\"/></Name>" + trackContent + "</MidiTrack></Tracks></LiveSet></Ableton>";
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// What the child reports: the reader's answer and what it cost.
struct Outcome {
  bool ok = false;
  char message[512] = {};
  char check[512] = {};  // empty when the model passed the case's check
  double seconds = 0;
  long peakMiB = 0;
};

long residentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

using ModelCheck = std::function<std::string(const Manifest&)>;

// Reads the bytes in a child process; fails the test when the child dies or runs out of time.
Outcome readInChild(const std::string& bytes, const ModelCheck& check) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(kMaxSeconds);
#ifndef TAMSEL_ASAN
    rlimit limit{static_cast<rlim_t>(kMaxPeakMiB * 4) << 20, static_cast<rlim_t>(kMaxPeakMiB * 4) << 20};
    limit.rlim_cur = limit.rlim_max = limit.rlim_cur + (static_cast<rlim_t>(residentKiB("VmSize:")) << 10);
    setrlimit(RLIMIT_AS, &limit);
#endif
    // The peak of this process from here on: writing 5 resets it (Linux 4.0 and later).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long startKiB = residentKiB("VmRSS:");
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    base::Result<Manifest> manifest = ParseBytes(bytes, "");
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakMiB = (residentKiB("VmHWM:") - startKiB) / 1024;
    outcome.ok = manifest.ok();
    if (!manifest.ok()) {
      std::snprintf(outcome.message, sizeof outcome.message, "%s", manifest.error().message().c_str());
    } else if (check) {
      std::snprintf(outcome.check, sizeof outcome.check, "%s", check(*manifest).c_str());
    }
    const ssize_t written = write(fds[1], &outcome, sizeof outcome);
    _exit(written == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
  }
  close(fds[1]);
  Outcome outcome;
  const ssize_t got = ::read(fds[0], &outcome, sizeof outcome);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    ADD_FAILURE() << "the read took more than " << kMaxSeconds << " s";
  } else if (got != static_cast<ssize_t>(sizeof outcome) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the reading process died (status " << status << ")";
  }
  return outcome;
}

struct HostileCase {
  const char* name;
  std::function<std::string()> bytes;
  const char* error;  // a part of the expected error, or nullptr when a model is expected
  ModelCheck check;
};

std::string nestedRacks() {
  const size_t depth = 4900;
  return setWithTrack("<DeviceChain><DeviceChain><Devices>" + repeated("<DrumGroupDevice Id=\"1\"><Devices>", depth) +
                      repeated("</Devices></DrumGroupDevice>", depth) + "</Devices></DeviceChain></DeviceChain>");
}

std::string deepEq8() {
  const size_t depth = 9900;
  std::string parameters;
  for (int i = 0; i < 30000; ++i) {
    parameters += "<Manual Value=\"1\"/><AutomationTarget Id=\"" + std::to_string(100 + i) + "\"/>";
  }
  return setWithTrack("<DeviceChain><DeviceChain><Devices><Eq8 Id=\"1\">" + repeated("<Gain>", depth) + parameters +
                      repeated("</Gain>", depth) + "</Eq8></Devices></DeviceChain></DeviceChain>");
}

std::string notesWithOneLongKey() {
  std::string notes = repeated("<MidiNoteEvent Time=\"0\" Duration=\"1\" Velocity=\"100\"/>", 20000);
  return setWithTrack(
      "<DeviceChain><MainSequencer><ClipTimeable><ArrangerAutomation><Events><MidiClip Time=\"0\">"
      "<Notes><KeyTracks><KeyTrack Id=\"0\"><Notes>" +
      notes + "</Notes><MidiKey Value=\"" + std::string(200 * 1024, '6') +
      "\"/></KeyTrack></KeyTracks></Notes></MidiClip></Events></ArrangerAutomation></ClipTimeable></MainSequencer>"
      "</DeviceChain>");
}

std::string notesEachFollowedByAKey() {
  std::string notes;
  for (int i = 0; i < 50000; ++i) {
    notes += "<MidiNoteEvent Time=\"" + std::to_string(i) + "\"/><MidiKey Value=\"" + std::to_string(i % 128) + "\"/>";
  }
  return setWithTrack(
      "<DeviceChain><MainSequencer><ClipTimeable><ArrangerAutomation><Events><MidiClip Time=\"0\">"
      "<Notes><KeyTracks><KeyTrack Id=\"0\">" +
      notes +
      "</KeyTrack></KeyTracks></Notes></MidiClip></Events></ArrangerAutomation></ClipTimeable></MainSequencer>"
      "</DeviceChain>");
}

std::string longTrackNameWithClipsAndTargets() {
  std::string clips = repeated("<MidiClip Time=\"0\"/>", 8000);
  std::string targets;
  std::string envelopes;
  for (int i = 0; i < 8000; ++i) {
    targets += "<Volume><AutomationTarget Id=\"" + std::to_string(100 + i) + "\"/></Volume>";
    if (i % 4 == 0) {
      envelopes += "<AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"" + std::to_string(100 + i) +
                   "\"/></EnvelopeTarget></AutomationEnvelope>";
    }
  }
  return setWithTrack("<AutomationEnvelopes><Envelopes>" + envelopes +
                          "</Envelopes></AutomationEnvelopes><DeviceChain><MainSequencer><ClipTimeable>"
                          "<ArrangerAutomation><Events>" +
                          clips + "</Events></ArrangerAutomation></ClipTimeable></MainSequencer>" + targets +
                          "</DeviceChain>",
                      std::string(100 * 1024, 'n'));
}

std::string longRackNameWithManyDevices() {
  return setWithTrack("<DeviceChain><DeviceChain><Devices><AudioEffectGroupDevice Id=\"1\"><UserName Value=\"" +
                      std::string(100 * 1024, 'r') +
                      "\"/><Branches><AudioEffectBranch Id=\"0\"><Name><EffectiveName Value=\"" +
                      std::string(100 * 1024, 'c') + "\"/></Name><DeviceChain><AudioToAudioDeviceChain><Devices>" +
                      repeated("<Eq8/>", 10000) +
                      "</Devices></AudioToAudioDeviceChain></DeviceChain></AudioEffectBranch></Branches>"
                      "</AudioEffectGroupDevice></Devices></DeviceChain></DeviceChain>");
}

// A gzip stream of more than 1 GiB of XML from about a megabyte: one small member for the start
// of the set, then the same member of 1 MiB of blanks over and over (members concatenated read
// as one stream, as gzip itself reads them).
std::string decompressionBomb() {
  std::string bytes = testing_support::gzipForTest("<?xml version=\"1.0\"?><Ableton><LiveSet>");
  const std::string blanks = testing_support::gzipForTest(std::string(size_t{1} << 20, ' '));
  for (size_t i = 0; i < (kMaxSetXmlBytes >> 20) + 8; ++i) bytes += blanks;
  return bytes + testing_support::gzipForTest("</LiveSet></Ableton>");
}

TEST(SetReaderHostileTest, SmallSetsReadInBoundedMemoryAndTime) {
  const HostileCase cases[] = {
      {"4,900 nested drum racks", nestedRacks, "racks nested too deeply", nullptr},
      {"Eq8 with 30,000 parameters below 9,900 nested elements", deepEq8, nullptr,
       [](const Manifest& m) -> std::string {
         if (m.Tracks.size() != 1 || m.Tracks[0].Devices.size() != 1) return "expected one track with the Eq8";
         return m.Tracks[0].Devices[0].Parameters.empty() ? "" : "a parameter that deep was kept";
       }},
      {"20,000 notes and a 200 KB MIDI key", notesWithOneLongKey, nullptr,
       [](const Manifest& m) -> std::string {
         if (m.ArrangementClips.size() != 1 || m.ArrangementClips[0].MidiNotes.size() != 20000) return "notes lost";
         const std::string pitch = m.ArrangementClips[0].MidiNotes.back().text(MidiNote::Pitch);
         return pitch.size() <= 256 && pitch.starts_with("666") ? "" : "pitch of " + std::to_string(pitch.size());
       }},
      {"50,000 notes each followed by a MIDI key", notesEachFollowedByAKey, nullptr,
       [](const Manifest& m) -> std::string {
         if (m.ArrangementClips.size() != 1 || m.ArrangementClips[0].MidiNotes.size() != 50000) return "notes lost";
         // The last key of the key track is every note's pitch.
         for (const MidiNote& note : m.ArrangementClips[0].MidiNotes) {
           if (note.text(MidiNote::Pitch) != "79") return "pitch " + note.text(MidiNote::Pitch);
         }
         return "";
       }},
      {"100 KB track name, 8,000 clips and 8,000 automation targets", longTrackNameWithClipsAndTargets, nullptr,
       [](const Manifest& m) -> std::string {
         if (m.ArrangementClips.size() != 8000 || m.AutomationEnvelopes.size() != 2000) return "records lost";
         const AutomationTarget& target = m.AutomationEnvelopes.back().Target;
         if (target.ParameterName != "Volume" || target.TrackName.empty()) return "target not resolved";
         return m.Tracks[0].Name.size() == 100 * 1024 ? "" : "the track's own name was cut";
       }},
      {"100 KB rack and chain names around 10,000 devices", longRackNameWithManyDevices, nullptr,
       [](const Manifest& m) -> std::string {
         return m.Tracks.size() == 1 && m.Tracks[0].Devices.size() == 10001 ? "" : "devices lost";
       }},
      {"gzip of more than 1 GiB of XML", decompressionBomb, "set is larger than 1024 MB of XML", nullptr},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes();
    const Outcome outcome = readInChild(bytes, c.check);
    if (c.error != nullptr) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_THAT(outcome.message, HasSubstr(c.error));
    } else {
      EXPECT_TRUE(outcome.ok) << outcome.message;
      EXPECT_STREQ(outcome.check, "");
    }
    EXPECT_LE(outcome.peakMiB, kMaxPeakMiB) << "for " << bytes.size() / 1024 << " KB of input";
    std::printf("%-62s %7zu KB in: %5ld MiB peak, %6.2f s\n", c.name, bytes.size() / 1024, outcome.peakMiB,
                outcome.seconds);
  }
}

}  // namespace
}  // namespace ableton
