/*
 * Exercises the checkout of a saved checkpoint for a chosen DAW, over the working folder and into
 * a new one, on files in temporary folders. The fixture tests first write a project and save a
 * commit, since both checkout calls take a checkpoint ID, and then compare the returned document
 * path and NotConverted list with what is on disk. The in-place tests also follow the marker that
 * describes a conversion, the backup, and the journal that lets the next Init finish a failed
 * checkout. The plain tests call the helpers for project names, fallback sessions and left-out
 * reports directly, on commits and sessions built in memory.
 */
#include "internal/store/restore/daw_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "internal/store/restore/conversion_left_out.h"
#include "internal/store/restore/converted_checkout_baseline.h"
#include "internal/ableton/set_reader.h"
#include "internal/daw/ableton/session_from_manifest.h"
#include "internal/store/init.h"
#include "internal/store/status.h"
#include "internal/store/restore/checkpoint_session.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/restore_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using restore_testing::tmpFolders;
using restore_testing::treeState;
using testing_support::readFile;

// TEST_F takes the suite name from the fixture class, so this empty subclass gives the tests a
// suite of their own while they keep root_, save, write and dest.
class ConversionTest : public restore_testing::RestoreFixture {};

// Follows one in-place conversion through everything it leaves behind: the document, the session
// file beside it, the samples, the backup, the marker and the reply. The steps build on each
// other, and the last one deletes the document, so checks that need it belong above that point.
TEST_F(ConversionTest, AnAbletonCheckpointBecomesAnFLProjectInPlace) {
  Commit first = saveFirstState();
  // The folder is changed after the save and its state taken after that, so the backup has to
  // match the folder as it stood just before the checkout, not as the checkpoint saved it.
  write("Notes/idea.txt", "later");
  auto old = treeState(root_);
  auto done = ApplyCloudCheckoutInPlaceForDAW(root_, first.ID, "", "fl-studio");
  // ASSERT rather than EXPECT, because the lines below read the value through done, and there is
  // none when the call failed.
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(done->Converted);
  EXPECT_EQ(done->DocumentPath, root_ + "/Song.flp");
  EXPECT_TRUE(fs::exists(done->DocumentPath));
  EXPECT_TRUE(fs::exists(root_ + "/Pelmo Session.pelmo-session.json"));
  EXPECT_EQ(readFile(root_ + "/Samples/kick.wav"), "RIFFkick-first");
  EXPECT_EQ(treeState(done->BackupPath), old);
  auto marker = readConvertedCheckoutMarker(root_, "");
  ASSERT_TRUE(marker.ok()) << marker.error().message();
  EXPECT_EQ(marker->SourceDAW, "ableton");
  EXPECT_EQ(marker->TargetDAW, "fl-studio");
  EXPECT_EQ(marker->TargetDocument, "Song.flp");
  EXPECT_EQ(marker->Version, "1");
  // The folder, ref and checkpoint are the same in both calls and only the DAW differs: the marker
  // names "fl-studio" as its target, so a question about "ableton" gets no.
  EXPECT_TRUE(ConvertedCheckoutCurrent(root_, "main", first.ID, "fl-studio"));
  EXPECT_FALSE(ConvertedCheckoutCurrent(root_, "main", first.ID, "ableton"));
  // What the conversion wrote is the folder's baseline: the conversion itself is no change.
  EXPECT_TRUE(convertedCheckoutBaselineFiles(root_, "main", first.ID, ""));
  auto status = GetStatus(root_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  // The text after << is evaluated only when the expectation fails, so front() is never reached on
  // an empty list.
  EXPECT_TRUE(status->FileChanges.empty()) << status->FileChanges.front().Path;
  // And it says what did not come across.
  EXPECT_EQ(done->NotConverted,
            (std::vector<std::string>{"the mixer, plug-ins and automation",
                                      "2 files the project does not name: Notes/idea.txt, Samples/pad.aif"}));
  // The marker is still there after this, but a marker alone does not make a conversion current:
  // the document it names must exist too.
  fs::remove(done->DocumentPath);
  EXPECT_FALSE(ConvertedCheckoutCurrent(root_, "main", first.ID, "fl-studio"));
}

// The ref "Chorus" supplies the document name here, giving Chorus.flp, while the in-place test
// passes an empty ref and gets Song.flp.
TEST_F(ConversionTest, IntoANewFolderWithItsOwnStore) {
  Commit first = saveFirstState();
  auto done = ExportCloudCheckoutForDAW(root_, first.ID, dest(), "Chorus", "fl-studio");
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(done->Converted);
  EXPECT_EQ(done->DocumentPath, dest() + "/Chorus.flp");
  EXPECT_TRUE(fs::exists(dest() + "/.tamsel/commits"));
  // A successful export has given up its claim on the folder. A record left here unlocked, with no
  // done file and no recorded idea, would make refuseUnfinishedRestoreDestination report an
  // unfinished restore.
  EXPECT_FALSE(fs::exists(dest() + "/.tamsel/restore-destination.lock"));
  EXPECT_TRUE(ConvertedCheckoutCurrent(dest(), "Chorus", first.ID, "fl-studio"));
  EXPECT_TRUE(Init(dest()).ok());
}

// Covers three ways to end without a conversion: the target equals the source DAW, the target is
// "mixed", or a DAW is not supported. The first two still succeed and restore the checkpoint as it
// is; the last is an error.
TEST_F(ConversionTest, WhatIsNotConverted) {
  Commit first = saveFirstState();
  auto same = ApplyCloudCheckoutInPlaceForDAW(root_, first.ID, "", "ableton");
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_FALSE(same->Converted);
  EXPECT_EQ(same->DocumentPath, root_ + "/Song.als");
  // No marker may appear for a plain restore, since a marker is what describes a folder as
  // converted.
  EXPECT_FALSE(fs::exists(convertedCheckoutMarkerPath(root_, "")));
  auto mixed = ApplyCloudCheckoutInPlaceForDAW(root_, first.ID, "", "mixed");
  ASSERT_TRUE(mixed.ok());
  EXPECT_FALSE(mixed->Converted);
  auto unsupported = ApplyCloudCheckoutInPlaceForDAW(root_, first.ID, "", "logic");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "cannot materialize checkpoint for unsupported DAW \"logic\"");
  // Only the copy in memory gets another source DAW, and it goes straight to the validator; the
  // commit in the store is untouched. The target is a supported one, so the message has to be
  // about the source.
  Commit other = first;
  other.SourceDAW = "reaper";
  EXPECT_EQ(validateDAWCheckoutSupport("fl-studio", &other).message(),
            "checkpoint source DAW \"reaper\" is no longer supported for DAW conversion; restore the raw checkpoint "
            "instead");
}

// A conversion whose finishing step failed after the new contents were in place is finished by
// the next opening of the store, marker included.
TEST_F(ConversionTest, RecoveryRunsTheConversionsOwnFinishingStep) {
  Commit first = saveFirstState();
  // The marker's folder cannot be made, so the finishing step fails once the contents are in place.
  testing_support::writeFile(root_ + "/.tamsel/conversions", "in the way");
  auto failed = ApplyCloudCheckoutInPlaceForDAW(root_, first.ID, "", "fl-studio");
  ASSERT_FALSE(failed.ok());
  // The call reports failure although the new document is already in place. The journal that stays
  // behind is what the next opening works from, so a failed finishing step must not remove it.
  EXPECT_TRUE(fs::exists(root_ + "/Song.flp"));
  EXPECT_TRUE(fs::exists(restoreJournalPath(root_)));
  // Takes the obstacle away, so that the repeated finishing step can make its folder this time.
  fs::remove(root_ + "/.tamsel/conversions");
  // An error converts to true when it holds a failure, so ASSERT_FALSE means that Init succeeded.
  // This call, not a second checkout, is what writes the marker read below.
  ASSERT_FALSE(Init(root_));
  auto marker = readConvertedCheckoutMarker(root_, "");
  ASSERT_TRUE(marker.ok()) << marker.error().message();
  EXPECT_EQ(marker->CheckpointID, first.ID);
  EXPECT_EQ(marker->TargetDocument, "Song.flp");
  // The journal was kept after the failure and is gone after the recovery, so a later opening does
  // not run the finishing step again.
  EXPECT_FALSE(fs::exists(restoreJournalPath(root_)));
}

// The ref gives the name unless it is empty or "main" in any letter case; then the project folder
// does, with a trailing " Project" cut off. Characters unfit for a file name become hyphens, so
// "Chorus: take/2" turns into "Chorus- take-2".
TEST(ConvertedProjectName, FromTheRefOrTheFolder) {
  Commit c;
  c.ProjectRoot = "Song Project";
  EXPECT_EQ(convertedProjectName(c, "main"), "Song");
  EXPECT_EQ(convertedProjectName(c, ""), "Song");
  EXPECT_EQ(convertedProjectName(c, "Chorus: take/2"), "Chorus- take-2");
  // The suffix is matched with its capital letter, so "Song project" stays whole, while "MAIN"
  // still counts as the main ref.
  c.ProjectRoot = "Song project";
  EXPECT_EQ(convertedProjectName(c, "MAIN"), "Song project");
  // Cutting " Project" from this root leaves nothing, and a fixed name takes the place of the
  // empty one.
  c.ProjectRoot = " Project";
  EXPECT_EQ(convertedProjectName(c, ""), "Pelmo Converted Project");
}

// Without a parsed arrangement, the session is made from the commit's file list alone: one track
// with a clip for each audio file, named after the file without folder or extension, plus a
// warning that says so.
TEST(FallbackSession, OneTrackPerAudioFile) {
  Commit c;
  c.SourceDAW = "fl-studio";
  c.ProjectRoot = "Beat";
  // The project document is no audio file and gets no track. Numbering counts audio files rather
  // than list positions, so Pad.aif, third in the list, becomes asset-track-2 with asset-clip-2.
  c.Files = std::vector<FileEntry>{{"Beat.flp", "", 1, ""}, {"Sounds/Kick.wav", "", 1, ""}, {"Sounds/Pad.aif", "", 1, ""}};
  daw::Session s = fallbackSessionForCommit(c);
  ASSERT_EQ(s.Tracks.size(), 2u);
  EXPECT_EQ(s.Tracks[0].ID, "asset-track-1");
  EXPECT_EQ(s.Tracks[0].Name, "Kick");
  EXPECT_EQ(s.Tracks[1].ID, "asset-track-2");
  EXPECT_EQ(s.Tracks[1].Clips[0].ID, "asset-clip-2");
  EXPECT_EQ(s.Tracks[1].Clips[0].LengthBeats, 4);
  EXPECT_EQ(s.Assets.size(), 2u);
  ASSERT_EQ(s.Warnings.size(), 1u);
  EXPECT_EQ(s.Warnings[0],
            "fl-studio arrangement parsing is not implemented yet; audio assets are preserved for target DAW "
            "materialization.");
}

// An asset path that climbs out with ".." gets no source path and is named in a warning, while the
// ordinary asset beside it is still resolved. One bad path therefore does not stop the rest.
TEST_F(ConversionTest, AssetsWhosePathsCouldLeaveTheFolderAreNotCopied) {
  Commit first = saveFirstState();
  daw::Session s = daw::NewSession("ableton", "Song.als");
  s.Assets.push_back({"a", "../outside/kick.wav", "audio", ""});
  s.Assets.push_back({"b", "Samples/kick.wav", "audio", ""});
  attachCommitAssetSources(root_, &s, &first);
  EXPECT_TRUE(s.Assets[0].SourcePath.empty());
  EXPECT_FALSE(s.Assets[1].SourcePath.empty());
  // Checked with ASSERT because back() on an empty vector is undefined.
  ASSERT_FALSE(s.Warnings.empty());
  EXPECT_NE(s.Warnings.back().find("../outside/kick.wav"), std::string::npos);
}

// A folder of several FL Studio songs, saved on Windows: each song becomes a set of its own, and
// each sample the songs name by a Windows path is found among the folder's files and played from
// where the folder keeps it.
TEST_F(ConversionTest, EverySongOfAFolderIsConvertedWithItsSamples) {
  // Builds a project with one channel and one playlist item; the two songs made from it differ
  // only in sample path and tempo.
  const auto song = [](const std::string& sample, uint32_t tempo) {
    return testing_support::FlpBuilder()
        .dwordEvent(156, tempo)
        .wordEvent(64, 0)
        .utf16Event(196, sample)
        .dataEvent(233, testing_support::flpPlaylistItem(0, 0, 384, 499))
        .build();
  };
  // Neither sample lies where its song says: one is at the top of the folder and the other under
  // Sounds, so they can only be found by file name. The converted folder must keep both at these
  // places.
  write("Beat.flp", song("M:\\Packs\\Claps\\Clap 005.wav", 140000));
  write("Remix.flp", song("C:\\Users\\me\\Kick 01.wav", 128000));
  write("Clap 005.wav", "RIFF clap");
  write("Sounds/Kick 01.wav", "RIFF kick");
  // Beat is the song saved last.
  fs::last_write_time(projectPath("Remix.flp"), fs::last_write_time(projectPath("Beat.flp")) - std::chrono::hours(1));
  // The save comes after the time change, because the checkpoint has to carry the times that
  // decide which song is opened.
  Commit first = save("two songs");
  auto done = ExportCloudCheckoutForDAW(root_, first.ID, dest(), "", "ableton");
  ASSERT_TRUE(done.ok()) << done.error().message();
  // Each song keeps its own name: the one opened is not named after the folder.
  EXPECT_EQ(done->DocumentPath, dest() + "/Beat.als");
  EXPECT_TRUE(fs::exists(dest() + "/Remix.als"));
  EXPECT_FALSE(fs::exists(dest() + "/Song.als"));
  EXPECT_EQ(readFile(dest() + "/Clap 005.wav"), "RIFF clap");
  EXPECT_EQ(readFile(dest() + "/Sounds/Kick 01.wav"), "RIFF kick");
  // Outside Windows a backslash is an ordinary character in a file name, so a Windows path used
  // unchanged would show up as one oddly named file. The walk covers every entry of the result.
  for (const auto& entry : fs::recursive_directory_iterator(dest())) {
    EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
  }
  // Just the general entry remains: both samples are named by a song, so no file is reported as
  // one the project does not name.
  EXPECT_EQ(done->NotConverted, std::vector<std::string>{"the mixer, plug-ins and automation"});
}

// A folder that keeps every version of a song (Beat.flp, Beat_2.flp, Beat_3.flp) opens the version
// the producer saved last, whatever its name; of versions saved at the same instant, the first by
// name.
TEST_F(ConversionTest, TheSongSavedLastIsTheOneOpened) {
  const auto song = [](uint32_t tempo) {
    return testing_support::FlpBuilder().dwordEvent(156, tempo).build();
  };
  write("Beat.flp", song(120000));
  write("Beat_2.flp", song(125000));
  write("Beat_3.flp", song(130000));
  // All times are set relative to one that was read from disk. Going back three, two and one hours
  // makes Beat_3.flp the newest, against the name order that would pick Beat.flp.
  const auto now = fs::last_write_time(projectPath("Beat.flp"));
  fs::last_write_time(projectPath("Beat.flp"), now - std::chrono::hours(3));
  fs::last_write_time(projectPath("Beat_2.flp"), now - std::chrono::hours(2));
  fs::last_write_time(projectPath("Beat_3.flp"), now - std::chrono::hours(1));
  Commit saved = save("three versions");
  auto done = ExportCloudCheckoutForDAW(root_, saved.ID, dest(), "", "ableton");
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->DocumentPath, dest() + "/Beat_3.als");
  for (const char* other : {"/Beat.als", "/Beat_2.als"}) EXPECT_TRUE(fs::exists(dest() + other)) << other;

  // Saved at one instant, the first by name opens.
  for (const char* name : {"Beat.flp", "Beat_2.flp", "Beat_3.flp"}) fs::last_write_time(projectPath(name), now);
  write("Beat_2.flp", song(126000));
  // The write above gave the file a new modification time, so its time has to be set again or
  // Beat_2.flp would win as the newest and there would be no tie.
  fs::last_write_time(projectPath("Beat_2.flp"), now);
  Commit same = save("one instant");
  // Uses a second folder, because dest() already holds the first export.
  auto tie = ExportCloudCheckoutForDAW(root_, same.ID, dest() + " 2", "", "ableton");
  ASSERT_TRUE(tie.ok()) << tie.error().message();
  EXPECT_EQ(tie->DocumentPath, dest() + " 2/Beat.als");
}

// What the reader could not take (its warnings) and what the target's writer leaves out (muted
// clips, for FL Studio) are named, each song's when there are several.
TEST(ConversionLeftOut, NamesReaderLossesAndMutedClips) {
  Commit commit;
  daw::Session song = daw::NewSession("ableton", "Song.als");
  song.Tempo = 120;
  daw::Track track;
  // Two of the three clips are muted, which is where the count in "2 muted clips" comes from.
  for (const bool muted : {true, false, true}) {
    daw::Clip clip;
    clip.Kind = "midi";
    clip.Disabled = muted;
    track.Clips.push_back(clip);
  }
  // An audio clip whose set names no sample has nothing a channel could play.
  daw::Clip noSample;
  noSample.Kind = "audio";
  // A reference of nothing but a space counts as naming no sample, just like an empty one would be
  // expected to read in a set.
  noSample.AudioRef = " ";
  track.Clips.push_back(noSample);
  song.Tracks.push_back(track);
  song.Warnings.push_back("Clip \"Intro\" did not match a parsed track.");
  // The general entry comes first, then the reader's warnings without their closing full stop,
  // then what the target's writer drops.
  EXPECT_EQ(conversionLeftOut(commit, {&song}, "fl-studio"),
            (std::vector<std::string>{"the mixer, plug-ins and automation",
                                      "Clip \"Intro\" did not match a parsed track", "2 muted clips, left out of the playlist",
                                      "1 audio clip whose set names no sample, left out of the playlist"}));
  // With "ableton" as the target the same session reports neither the muted clips nor the clip
  // without a sample; those two lines depend on the target, while the reader's warning does not.
  EXPECT_EQ(conversionLeftOut(commit, {&song}, "ableton"),
            (std::vector<std::string>{"the mixer, plug-ins and automation", "Clip \"Intro\" did not match a parsed track"}));
  daw::Session other = daw::NewSession("fl-studio", "Remix.flp");
  other.Tempo = 140;
  other.Warnings.push_back("3 notes of 1 pattern never placed in the playlist: Fill");
  // With more than one session, each loss gets the name of its document, in the order the sessions
  // are passed. The general entry applies to them all and appears once without a name.
  EXPECT_EQ(conversionLeftOut(commit, {&other, &song}, "ableton"),
            (std::vector<std::string>{"the mixer, plug-ins and automation",
                                      "3 notes of 1 pattern never placed in the playlist: Fill (in Remix.flp)",
                                      "Clip \"Intro\" did not match a parsed track (in Song.als)"}));
}

// An FL Studio project made by hand as FL Studio 20 saves one: two arrangements, a drum pattern of
// two channels, a pattern never placed, non-Latin names. Converted for Live, it keeps what the
// arrangement FL Studio shows plays, each channel on its own track, and the reply names the rest.
TEST_F(ConversionTest, AnFLProjectKeepsWhatFLShowsAndNamesWhatItLeaves) {
  using testing_support::flpNote;
  using testing_support::flpPlaylistItem;
  using testing_support::flpTrackData;
  const std::string drums = "\xD0\x91\xD0\xB0\xD1\x80\xD0\xB0\xD0\xB1\xD0\xB0\xD0\xBD\xD1\x8B";  // Барабаны
  const std::string bass = "\xD0\x91\xD0\xB0\xD1\x81";                                          // Бас
  // The order of the events matters: a number for a channel, pattern or arrangement comes first,
  // and the names and data after it belong to that number. Moving a line would give its notes or
  // clips to something else.
  write("Beat.flp",
        testing_support::FlpBuilder()
            .textEvent(199, "20.8.3.2304")
            .dwordEvent(156, 140000)
            .wordEvent(64, 0).utf16Event(192, "Kick").utf16Event(196, "C:\\Packs\\Kick\\01.wav")
            .wordEvent(64, 1).utf16Event(192, "Snare")
            .wordEvent(64, 2).utf16Event(192, bass)
            .wordEvent(65, 1).utf16Event(193, drums)
            .dataEvent(224, flpNote(0, 24, 36, 100, 0) + flpNote(96, 24, 38, 100, 1) + flpNote(192, 24, 36, 100, 0))
            .wordEvent(65, 2).utf16Event(193, bass).dataEvent(224, flpNote(0, 96, 40, 100, 2))
            .wordEvent(65, 3).utf16Event(193, "Idea").dataEvent(224, flpNote(0, 96, 60, 100, 2) + flpNote(96, 96, 62, 100, 2))
            .wordEvent(99, 0).utf16Event(241, "Song")
            .dataEvent(233, flpPlaylistItem(0, 20481, 384, 499) + flpPlaylistItem(384, 20481, 384, 499) +
                                flpPlaylistItem(0, 20482, 384, 498))
            .dataEvent(238, flpTrackData(1)).utf16Event(239, drums)
            .dataEvent(238, flpTrackData(2)).utf16Event(239, bass)
            .wordEvent(99, 1).utf16Event(241, "Sketch")
            .dataEvent(233, flpPlaylistItem(0, 20483, 384, 499))
            .wordEvent(100, 0)
            .build());
  // The project names C:\Packs\Kick\01.wav and the folder keeps Samples/01.wav. The match on the
  // file name is enough, so the reply below mentions neither a missing nor an unnamed sample.
  write("Samples/01.wav", "RIFF kick");
  Commit first = save("beat");
  auto done = ExportCloudCheckoutForDAW(root_, first.ID, dest(), "", "ableton");
  ASSERT_TRUE(done.ok()) << done.error().message();
  // "Idea" does have a clip, but in the arrangement that is not converted. Its two notes therefore
  // count as never placed.
  EXPECT_EQ(done->NotConverted,
            (std::vector<std::string>{
                "the mixer, plug-ins and automation",
                "1 other arrangement with 1 clip: \"Sketch\" (\"Song\", the one FL Studio shows, was converted)",
                "2 notes of 1 pattern never placed in the playlist: Idea"}));
  // Reads the written set back with the set reader, so the check covers the document itself and
  // not just the session it was written from.
  auto set = ::ableton::ParseFile(done->DocumentPath, dest());
  ASSERT_TRUE(set.ok()) << set.error().message();
  const daw::Session live = daw::ableton::SessionFromManifest("Song.als", &*set);
  std::vector<std::string> tracks;
  for (const daw::Track& t : live.Tracks) {
    // The master track comes from no channel, so it is left out of the comparison.
    if (t.Kind == "master") continue;
    size_t notes = 0;
    for (const daw::Clip& c : t.Clips) notes += c.MidiNotes.size();
    tracks.push_back(t.Name + ":" + std::to_string(t.Clips.size()) + "/" + std::to_string(notes));
  }
  // Each entry is name:clips/notes. The drum pattern has two Kick notes and one Snare note and is
  // placed twice, giving 2/4 and 2/2; the bass pattern has one note and is placed once, giving
  // 1/1.
  EXPECT_EQ(tracks, (std::vector<std::string>{"Kick:2/4", "Snare:2/2", bass + ":1/1"}));
}

// Each channel of an FL Studio project plays the file it names, though sample packs reuse
// numbered names in many folders and macOS writes names decomposed; where nothing tells two
// files apart, both come along and the reply says which one plays.
TEST_F(ConversionTest, EachChannelPlaysTheSampleItNames) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> channels;  // channel name, sample path
    std::vector<std::pair<std::string, std::string>> files;     // path in the folder, content
    std::map<std::string, std::string> plays;                   // channel name -> content played
    std::vector<std::string> carried;                           // files in the converted folder
    std::vector<std::string> told;                              // the reply's list
  };
  const std::string mixer = "the mixer, plug-ins and automation";
  // The same visible name in two Unicode forms: here an e followed by a combining accent, below a
  // single accented letter. The files are written in the first form and expected in the converted
  // folder in the second.
  const std::string nfd = "Cafe\xcc\x81 Kick.wav";
  const std::string nfc = "Caf\xc3\xa9 Kick.wav";
  // Candidates with the same file name are ranked by how many folders they share with the sample
  // path, counted from the end. D:\Packs\Drums\Snare\01.wav shares two with
  // Samples/Drums/Snare/01.wav and one with Snare/01.wav, so the longer path wins. In the last
  // case neither file shares a folder; the first by name, A/01.wav, plays.
  const Case cases[] = {
      {"same names in two folders",
       {{"Kick", "C:\\Packs\\Kick\\01.wav"}, {"Snare", "C:\\Packs\\Snare\\01.wav"}},
       {{"Samples/Kick/01.wav", "RIFF kick"}, {"Samples/Snare/01.wav", "RIFF snare"}},
       {{"Kick", "RIFF kick"}, {"Snare", "RIFF snare"}},
       {"Samples/Kick/01.wav", "Samples/Snare/01.wav"},
       {mixer}},
      {"the deeper folder decides",
       {{"Snare", "D:\\Packs\\Drums\\Snare\\01.wav"}},
       {{"Snare/01.wav", "RIFF other"}, {"Samples/Drums/Snare/01.wav", "RIFF snare"}},
       {{"Snare", "RIFF snare"}},
       {"Samples/Drums/Snare/01.wav"},
       {mixer, "1 file the project does not name: Snare/01.wav"}},
      {"decomposed name from macOS",
       {{"Kick", "/Users/me/Music/Beat/" + nfd}, {"Hat", "Samples/" + nfd}},
       {{nfd, "RIFF cafe"}, {"Samples/" + nfd, "RIFF hat"}},
       {{"Kick", "RIFF cafe"}, {"Hat", "RIFF hat"}},
       {nfc, "Samples/" + nfc},
       {mixer}},
      {"two files fit equally",
       {{"Loop", "C:\\Loops\\01.wav"}},
       {{"A/01.wav", "RIFF a"}, {"B/01.wav", "RIFF b"}},
       {{"Loop", "RIFF a"}},
       {"A/01.wav", "B/01.wav"},
       {mixer, "which of 2 files the sample C:\\Loops\\01.wav means (it fits them equally): the converted "
               "project plays A/01.wav and holds B/01.wav beside it"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case " + std::to_string(++n);
    // Points the fixture at a folder of its own for each case, so that no file of an earlier case
    // ends up among the candidates.
    root_ = path(folder + "/Beat");
    testing_support::FlpBuilder flp;
    flp.dwordEvent(156, 120000);
    std::string playlist;
    // Each channel gets one playlist item that starts at the same place, and the last argument
    // goes down by one per channel. The subtraction is done in int, hence the cast back to
    // uint16_t.
    for (uint16_t i = 0; i < c.channels.size(); ++i) {
      flp.wordEvent(64, i).utf16Event(192, c.channels[i].first).utf16Event(196, c.channels[i].second);
      playlist += testing_support::flpPlaylistItem(0, i, 384, static_cast<uint16_t>(499 - i));
    }
    write("Beat.flp", flp.dataEvent(233, playlist).build());
    for (const auto& [file, content] : c.files) write(file, content);
    Commit saved = save(c.name);
    const std::string out = path(folder + "/Live");
    auto done = ExportCloudCheckoutForDAW(root_, saved.ID, out, "", "ableton");
    ASSERT_TRUE(done.ok()) << done.error().message();
    auto sidecar = daw::UnmarshalSession(readFile(out + "/Pelmo Session.pelmo-session.json"));
    ASSERT_TRUE(sidecar.ok()) << sidecar.error().message();
    std::map<std::string, std::string> plays;
    for (const daw::Track& track : sidecar->Tracks) {
      // Clips are looked up by name, so this relies on a clip carrying its channel's name. Reading
      // the file through AudioRef shows which content really plays, where a path comparison could
      // not tell a wrong copy.
      for (const daw::Clip& clip : track.Clips) plays[clip.Name] = readFile(out + "/" + clip.AudioRef);
    }
    // Comparing whole maps also catches a channel that lost its clip or a clip that no channel
    // asked for.
    EXPECT_EQ(plays, c.plays);
    for (const std::string& file : c.carried) EXPECT_TRUE(fs::exists(out + "/" + file)) << file;
    EXPECT_EQ(done->NotConverted, c.told);
  }
}

// Z.als is written before A.als, so the answer shows that names decide and not the order of
// creation. Documents in subfolders lose to both.
TEST_F(ConversionTest, TheDocumentInTheFolderItselfComesFirst) {
  write("Sub/B.als", "x");
  write("Z.als", "x");
  write("A.als", "x");
  write("Backup/Old.als", "x");
  auto found = findProjectDocumentPath(root_, "ableton");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, root_ + "/A.als");
  // The folder does hold a document, Old.als, but for another DAW, so the search has to fail
  // instead of returning it.
  auto none = findProjectDocumentPath(root_ + "/Backup", "fl-studio");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no fl-studio project document found in " + root_ + "/Backup");
}

}  // namespace
}  // namespace store
