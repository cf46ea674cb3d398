// Status of a project whose sets have not changed since the head checkpoint.
//
// Reading a large set takes seconds and hundreds of megabytes, and a status is asked for again
// and again. A set whose bytes are the very bytes the head checkpoint saved (or the copy of them
// a restore or pull wrote into the folder), and whose stored model this reader version made, has
// no change: the status scan takes its entries from the head instead of reading the set or its
// stored model. Any other bytes are read, and an edit no sentence describes is listed as a
// modified file. Saves always read every set.
//
// What the head cannot tell is what the set's outside samples are now: the status trusts the
// head for them (its collected copies) until the set changes or the next save reads it again.
#pragma once

#include <string>
#include <string_view>

#include "internal/store/records/commit.h"
#include "internal/store/records/written_sets.h"
#include "internal/store/scan/scanned_project.h"

namespace store {

// The head's entry for the set at path when its bytes (blob) are the head's set (as saved, or its
// stored copy) or the copy a restore or pull wrote of it into this folder (written), it read
// without error and its stored model is of this reader version; nullptr otherwise.
const AbletonSetEntry* unchangedHeadSet(const std::string& projectFolder, const Commit& head, std::string_view path,
                                        std::string_view blob, const writtenSets& written = {});

// Records the set in the scan as the head saved it: its file entry (the saved, portable bytes),
// its set entry and its document entry (the scan's own, given, when the head has none). The
// file entry of the set must be the scan's last.
void takeSetFromHead(const Commit& head, const AbletonSetEntry& set, ProjectDocumentEntry document,
                     scannedProject& result);

// Adds the head's collected samples ("Samples/Collected/...") that the scan did not find, when
// a set taken from the head had its samples collected.
void takeCollectedMediaFromHead(const Commit& head, scannedProject& result);

}  // namespace store
