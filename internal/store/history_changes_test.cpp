// The bound of the history changes cache is counted in its own estimate of its entries: the
// estimate is held here to the bytes the heap really gives them, for entries like those of a long
// history of large set changes.
#include "internal/store/history_changes.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "internal/testing/address_sanitizer.h"
#ifdef TAMSEL_ASAN
// GCC ships the sanitizer runtime without its interface headers: the one call is declared here.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace store {
namespace {

// The bytes the program's heap holds now: the sanitizer's own count where it allocates, else
// glibc's (every arena, and the blocks it maps on their own).
size_t heapBytesInUse() {
#ifdef TAMSEL_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::string text(const std::string& stem, int i, size_t length) {
  std::string out = stem + std::to_string(i);
  out.resize(length, 'x');
  return out;
}

// The changes of one checkpoint of a large set: files, sentences, and details with MIDI note and
// automation changes.
CheckpointChanges largeSetChanges(int checkpoint) {
  CheckpointChanges changes;
  for (int i = 0; i < 40; ++i) {
    changes.FileChanges.push_back({text("Samples/Recorded/take ", i, 48), "modified", "sha256:" + std::string(64, 'a'),
                                   "sha256:" + std::string(64, 'b'), 1000, 2000});
  }
  for (int i = 0; i < 30; ++i) {
    changes.SemanticChanges.push_back(text("Changed the notes of clip ", checkpoint * 100 + i, 90));
    ableton::SemanticChange detail;
    detail.Text = changes.SemanticChanges.back();
    detail.Kind = ableton::kKindMidiNotes;
    detail.Action = ableton::kActionChanged;
    detail.TrackKey = text("midi:track-", i, 40);
    detail.TrackName = text("Lead synth ", i, 24);
    detail.ClipName = text("Chorus ", i, 20);
    detail.Sections = {text("Chorus section ", i, 30), text("Verse section ", i, 30)};
    for (int n = 0; n < 24; ++n) {
      ableton::SemanticMidiChange note;
      note.Kind = "changed";
      note.ChangedFields = {"velocity", text("timing and duration ", n, 24)};
      note.Before.ID = text("note-", n, 20);
      note.After.ID = note.Before.ID;
      detail.MidiNotes.push_back(note);
    }
    detail.Automation.emplace();
    for (int p = 0; p < 16; ++p) {
      detail.Automation->Before.push_back({double(p), 0.5, "float", std::nullopt, std::nullopt});
      detail.Automation->After.push_back({double(p), 0.75, "float", ableton::SemanticAutomationCurve{0.1, 0.2}, std::nullopt});
    }
    changes.SemanticChangeDetails.push_back(std::move(detail));
  }
  changes.ParseErrors = {text("Project.als: ", checkpoint, 60)};
  return changes;
}

TEST(CheckpointChangesCacheTest, ItsEstimateIsTheMemoryItsEntriesTake) {
  checkpointChangesCache cache(size_t(1) << 30);
  const size_t before = heapBytesInUse();
  for (int i = 0; i < 300; ++i) {
    cache.keep("/music/Song", "sha256:" + text("", i, 64), std::make_shared<const CheckpointChanges>(largeSetChanges(i)));
  }
  const size_t held = heapBytesInUse() - before;
  const size_t estimate = cache.bytes();
  std::printf("300 checkpoints' changes: %.1f MiB held, %.1f MiB estimated\n", double(held) / (1 << 20),
              double(estimate) / (1 << 20));
  // Within a fifth either way: a cache that counted less would hold more than its bound says.
  EXPECT_LE(held, estimate + estimate / 5);
  EXPECT_GE(held, estimate - estimate / 5);
}

}  // namespace
}  // namespace store
