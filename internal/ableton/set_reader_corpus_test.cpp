// Reads every real set of the corpus beside the checkout (when there is one): sets saved by the
// DAW and sets re-serialised by other tools must read and serialise; broken files must give a
// clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/gzip.h"
#include "internal/base/json_writer.h"
#include "internal/testing/temp_dir.h"

namespace ableton {
namespace {

namespace fs = std::filesystem;

// Runs the set reader over set files on disk and checks the Manifest or the error that comes back.
// Each test lists the files of one or more corpus folders, parses them with ParseFile and names
// the current file in any failure. Without a corpus the tests skip themselves, and a folder that
// cannot be opened gives an empty list instead of an exception. The tests of readable sets
// therefore count what they checked, so that a run over no files fails. The list is sorted because
// a directory is read in no fixed order.
std::vector<fs::path> filesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SetReaderCorpusTest, RealSetsReadAndSerialise) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int read = 0;
  for (const char* folder : {"als", "als-derived"}) {
    for (const fs::path& file : filesIn(corpus / folder, ".als")) {
      SCOPED_TRACE(file.string());
      base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
      // The Manifest is dereferenced below, so the first set that fails to parse ends the whole
      // test.
      ASSERT_TRUE(manifest.ok()) << manifest.error().message();
      EXPECT_EQ(manifest->Format, "ableton-live-set");
      EXPECT_EQ(manifest->ParserVersion, kManifestParserVersion);
      base::Result<std::string> json = base::json::marshal(*manifest, base::json::Style::Indented);
      ASSERT_TRUE(json.ok()) << json.error().message();
      ++read;
    }
  }
  EXPECT_GT(read, 0);
}

// The XML text of a set file, decompressed when it is gzip.
std::string setXml(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!base::isGzip(bytes.str())) return bytes.str();
  base::Result<std::string> xml = base::gunzip(bytes.str());
  // A damaged stream fails the test here and gives an empty text, in which the caller then finds
  // no tempo.
  EXPECT_TRUE(xml.ok()) << xml.error().message();
  return xml.ok() ? *xml : std::string();
}

// The major version of the DAW that saved the set ("Ableton Live 9.7.1" gives 9).
std::optional<int> liveMajorVersion(const std::string& creator) {
  static const std::string kPrefix = "Ableton Live ";
  if (!creator.starts_with(kPrefix)) return std::nullopt;
  // Digits are read up to the first other character: "Ableton Live 10.1" gives 1, then 1 * 10 + 0
  // = 10, and stops at the dot. A prefix with no digit after it gives no version.
  int major = 0;
  size_t i = kPrefix.size();
  for (; i < creator.size() && creator[i] >= '0' && creator[i] <= '9'; ++i) major = major * 10 + (creator[i] - '0');
  if (i == kPrefix.size()) return std::nullopt;
  return major;
}

// Whether the main track element (either name) holds a Tempo element.
bool mainTrackHasTempo(const std::string& xml) {
  for (const char* name : {"MainTrack", "MasterTrack"}) {
    size_t start = xml.find(std::string("<") + name);
    // The name must end right after its last letter, or a longer element name with the same
    // beginning would match. For "<MainTrack Id" found at 0, the first delimiter is at 10 = 0 + 1
    // + 9, so it is accepted.
    while (start != std::string::npos && xml.find_first_of("> \t\n", start + 1) != start + 1 + std::strlen(name)) {
      start = xml.find(std::string("<") + name, start + 1);
    }
    if (start == std::string::npos) continue;
    // Without a closing tag this is npos, the largest value, so a Tempo anywhere after the start
    // counts.
    const size_t end = xml.find(std::string("</") + name + ">", start);
    const size_t tempo = xml.find("<Tempo>", start);
    if (tempo != std::string::npos && tempo < end) return true;
  }
  return false;
}

TEST(SetReaderCorpusTest, SetsOfEveryLiveVersionHaveATempo) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int checked = 0;
  for (const fs::path& file : filesIn(corpus / "als", ".als")) {
    SCOPED_TRACE(file.string());
    base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    std::optional<int> major = liveMajorVersion(manifest->AbletonVersion);
    // Only sets whose XML really holds a main track tempo are held to the checks below. Unknown
    // versions and those outside 8 to 12 are passed over.
    if (!major || *major < 8 || *major > 12 || !mainTrackHasTempo(setXml(file))) continue;
    EXPECT_FALSE(manifest->Tempo.empty());
    EXPECT_FALSE(manifest->TimeSignature.empty());
    int mainTracks = 0;
    for (const Track& track : manifest->Tracks) mainTracks += track.Type == "main" ? 1 : 0;
    EXPECT_EQ(mainTracks, 1);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Live 8 to 10 name a sample by its folders and name, Live 11 on by whole paths: every audio clip
// of every version reads a sample path.
TEST(SetReaderCorpusTest, AudioClipsOfEveryLiveVersionNameTheirSample) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  int olderClips = 0;
  for (const char* folder : {"als", "als-derived"}) {
    for (const fs::path& file : filesIn(corpus / folder, ".als")) {
      SCOPED_TRACE(file.string());
      base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
      ASSERT_TRUE(manifest.ok()) << manifest.error().message();
      const std::optional<int> major = liveMajorVersion(manifest->AbletonVersion);
      for (const ArrangementClip& clip : manifest->ArrangementClips) {
        if (clip.Type != "audio") continue;
        EXPECT_NE(clip.SampleReference.bestPath(), "") << "clip " << clip.ID << " on " << clip.TrackName;
        // A clip from a set with no readable version is still checked for its path but not counted
        // as an older one.
        if (major && *major <= 10) ++olderClips;
      }
    }
  }
  // The floor keeps the older way of naming samples covered: a corpus that lost those sets would
  // fail here instead of passing on newer clips alone.
  EXPECT_GE(olderClips, 173);
}

TEST(SetReaderCorpusTest, BrokenSetsGiveAClearError) {
  const fs::path corpus = testing_support::corpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& file : filesIn(corpus / "bad", ".als")) {
    SCOPED_TRACE(file.string());
    base::Result<Manifest> manifest = ParseFile(file, file.parent_path());
    ASSERT_FALSE(manifest.ok());
    const std::string& message = manifest.error().message();
    // A file that cannot be opened gives the file system's error without either prefix, so these
    // prefixes show that the set's content was refused.
    EXPECT_TRUE(message.starts_with("read Ableton XML: ") || message.starts_with("parse XML: ")) << message;
  }
}

}  // namespace
}  // namespace ableton
