// Every record kind of this library keeps its bytes through a read and a write when all of its
// keys are set: a key spelled one way for writing and another for reading fails here.
#include <gtest/gtest.h>

#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/config.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/written_sets.h"
#include "internal/store/restore/daw_conversion.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/testing/record_round_trip.h"

namespace {

using testing_support::RecordText;
using testing_support::rewrittenRecord;

// A row is a record's name, its stored JSON and the rewrite function bound to that record's type.
// The text must be what the writer produces: no white space, keys in writing order, one element in
// a list so nested records are covered too. Values are non-empty, non-zero or true, because a key
// written only when set would otherwise vanish from the output. Scalars within a row differ, so
// two values that trade places show up: in writtenSet, "text 1155" under "blob" would not match.
// Halves such as 308.5 are exact in binary and would be lost by a field read as an integer.
const RecordText kRecords[] = {
    {"CloudMultipartPartState", R"json({"partNumber":123,"size":124,"etag":"text 125"})json", &rewrittenRecord<store::CloudMultipartPartState>},
    {"CloudMultipartUploadState", R"json({"objectId":"text 126","kind":"text 127","size":128,"storageKey":"text 129","targetRegionId":"text 130","uploadId":"text 131","partSize":132,"completedParts":[{"partNumber":135,"size":136,"etag":"text 137"}]})json", &rewrittenRecord<store::CloudMultipartUploadState>},
    {"CloudRef", R"json({"name":"text 154","headId":"text 155","displayName":"text 156"})json", &rewrittenRecord<store::CloudRef>},
    {"CloudRemote", R"json({"repairScanStatus":"text 157","repairScanCursor":"text 158","projectId":"text 159","ownerUsername":"text 160","projectSlug":"text 161","projectName":"text 162","projectUrl":"text 163","visibility":"text 164","lineageId":"text 165","showProjectUrlAfterFirstSync":true,"linkedAt":"text 167","lastSyncAt":"text 168","lastSyncedRefs":[{"name":"text 171","headId":"text 172","displayName":"text 173"}],"semanticMetadataVersion":174})json", &rewrittenRecord<store::CloudRemote>},
    {"CloudSyncJournal", R"json({"id":"text 175","projectId":"text 176","stage":"text 177","direction":"text 178","startedAt":"text 179","updatedAt":"text 180","expectedRefs":[{"name":"text 183","headId":"text 184","displayName":"text 185"}],"targetRefs":[{"name":"text 188","headId":"text 189","displayName":"text 190"}],"objectIds":["text 192"],"checkpointIds":["text 194"],"currentObjectId":"text 195","currentObjectName":"text 196","currentObjectKind":"text 197","stageDetail":"text 198","failureMessage":"text 199","failureDetails":"text 200","stageCompleted":201,"stageTotal":202,"completedBytes":203,"totalBytes":204,"completedObjects":205,"totalObjects":206,"activeTransfers":207,"maxConcurrency":208,"skippedObjects":209,"cacheHits":210,"retryCount":211,"planAttempt":212,"resumeAttempt":213,"completedObjectIds":["text 215"],"uploadSessionId":"text 216","multipartUploads":[{"objectId":"text 219","kind":"text 220","size":221,"storageKey":"text 222","targetRegionId":"text 223","uploadId":"text 224","partSize":225,"completedParts":[{"partNumber":228,"size":229,"etag":"text 230"}]}]})json", &rewrittenRecord<store::CloudSyncJournal>},
    {"cloudStoredBlob", R"json({"checkpointId":"text 1047","size":1048,"name":"text 1049"})json", &rewrittenRecord<store::cloudStoredBlob>},
    {"CloudProjectSummary", R"json({"id":"text 141","ownerUsername":"text 142","slug":"text 143","name":"text 144","projectUrl":"text 145","visibility":"text 146","lineageId":"text 147","localProjectRoot":"text 148","refs":[{"name":"text 151","headId":"text 152","displayName":"text 153"}]})json", &rewrittenRecord<store::CloudProjectSummary>},
    {"Idea", R"json({"id":"text 460","name":"text 461","headId":"text 462","projectRoot":"text 463","current":true})json", &rewrittenRecord<store::Idea>},
    {"ideaConfig", R"json({"current":"text 1065","ideas":[{"id":"text 1068","name":"text 1069","projectRoot":"text 1070"}]})json", &rewrittenRecord<store::ideaConfig>},
    {"ideaMetadata", R"json({"id":"text 1071","name":"text 1072","projectRoot":"text 1073"})json", &rewrittenRecord<store::ideaMetadata>},
    {"repositoryConfig", R"json({"storeRoot":"text 1140","lineageId":"text 1141","lastKnownStoreRoot":"text 1142"})json", &rewrittenRecord<store::repositoryConfig>},
    {"workspaceConfig", R"json({"current":"text 1154"})json", &rewrittenRecord<store::workspaceConfig>},
    {"CloudObject", R"json({"id":"text 138","kind":"text 139","size":140})json", &rewrittenRecord<store::CloudObject>},
    {"AbletonSetEntry", R"json({"path":"text 1","blob":"text 2","originalBlob":"text 3","originalSize":4,"manifest":"text 5","creator":"text 6","parseError":"text 7"})json", &rewrittenRecord<store::AbletonSetEntry>},
    {"Commit", R"json({"id":"text 231","ideaId":"text 232","parentIds":["text 234"],"authorClerkId":"text 235","authorUsername":"text 236","createdAt":"text 237","message":"text 238","projectRoot":"text 239","sourceDaw":"text 241","directories":[{"path":"text 245"}],"files":[{"path":"text 249","blob":"text 250","size":251,"kind":"text 252"}],"projectDocuments":[{"path":"text 255","blob":"text 256","daw":"text 258","format":"text 259","role":"text 260","manifest":"text 261","creator":"text 262","parseError":"text 263","nativePluginCount":264}],"sessionManifest":"text 265","abletonSets":[{"path":"text 269","blob":"text 270","originalBlob":"text 271","originalSize":272,"manifest":"text 273","creator":"text 274","parseError":"text 275"}],"summary":["text 277"],"semanticChanges":[{"adjustment":"text 280","trackNumber":281,"sections":["text 283"],"wholeTrack":true,"text":"text 285","kind":"text 287","action":"text 289","trackKey":"text 290","trackId":"text 291","trackIndex":292,"trackName":"text 293","trackType":"text 294","clipId":"text 295","clipName":"text 296","clipType":"text 297","deviceName":"text 298","deviceIndex":299,"deviceRackPath":["text 301"],"parameterName":"text 302","setting":"text 304","before":"text 305","after":"text 306","beforePosition":{"startBeat":308.5,"bar":"text 309"},"afterPosition":{"startBeat":311.5,"bar":"text 312"},"positions":[{"startBeat":315.5,"bar":"text 316"}],"count":317,"samples":["text 319"],"midiNotes":[{"kind":"text 322","changedFields":["text 324"],"before":{"isEnabled":true,"id":"text 328","pitch":329,"timeBeat":330.5,"duration":331.5,"velocity":332.5,"offVelocity":333.5},"after":{"isEnabled":true,"id":"text 337","pitch":338,"timeBeat":339.5,"duration":340.5,"velocity":341.5,"offVelocity":342.5}}],"midiContext":[{"isEnabled":true,"id":"text 347","pitch":348,"timeBeat":349.5,"duration":350.5,"velocity":351.5,"offVelocity":352.5}],"automation":{"before":[{"timeBeat":357.5,"value":358.5,"kind":"text 359","curve1":{"x":362.5,"y":363.5},"curve2":{"x":366.5,"y":367.5}}],"after":[{"timeBeat":370.5,"value":371.5,"kind":"text 372","curve1":{"x":375.5,"y":376.5},"curve2":{"x":379.5,"y":380.5}}]}}]})json", &rewrittenRecord<store::Commit>},
    {"DirectoryEntry", R"json({"path":"text 438"})json", &rewrittenRecord<store::DirectoryEntry>},
    {"FileEntry", R"json({"path":"text 439","blob":"text 440","size":441,"kind":"text 442"})json", &rewrittenRecord<store::FileEntry>},
    {"ProjectDocumentEntry", R"json({"path":"text 635","blob":"text 636","daw":"text 638","format":"text 639","role":"text 640","manifest":"text 641","creator":"text 642","parseError":"text 643","nativePluginCount":644})json", &rewrittenRecord<store::ProjectDocumentEntry>},
    {"Config", R"json({"formatVersion":381,"projectName":"text 382","createdAt":"text 383","lineageId":"text 384"})json", &rewrittenRecord<store::Config>},
    {"checkoutCache", R"json({"version":1020,"checkpointId":"text 1021","files":[{"path":"text 1024","blob":"text 1025","size":1026}]})json", &rewrittenRecord<store::checkoutCache>},
    {"checkoutCacheFileEntry", R"json({"path":"text 1027","blob":"text 1028","size":1029})json", &rewrittenRecord<store::checkoutCacheFileEntry>},
    {"cloudHistoryBoundary", R"json({"version":1035,"checkpointId":"text 1036"})json", &rewrittenRecord<store::cloudHistoryBoundary>},
    {"writtenSet", R"json({"path":"text 1155","blob":"text 1156","originalBlob":"text 1157","written":"text 1158"})json", &rewrittenRecord<store::writtenSet>},
    {"writtenSets", R"json({"sets":[{"path":"text 1161","blob":"text 1162","originalBlob":"text 1163","written":"text 1164"}]})json", &rewrittenRecord<store::writtenSets>},
    {"convertedCheckoutMarker", R"json({"format":"text 1050","version":"text 1051","refName":"text 1052","checkpointId":"text 1053","sourceDaw":"text 1054","targetDaw":"text 1055","targetDocument":"text 1056","converterVersion":"text 1057","baselineHash":"text 1058","baselineFiles":[{"path":"text 1061","blob":"text 1062","size":1063,"kind":"text 1064"}]})json", &rewrittenRecord<store::convertedCheckoutMarker>},
    {"restoreDestinationRecord", R"json({"version":1143,"created":true,"idea":"text 1145"})json", &rewrittenRecord<store::restoreDestinationRecord>},
    {"restoreLeftovers", R"json({"version":1146,"backups":["text 1148"],"conflicts":["text 1150"],"keptAside":{"key 1151":["text 1153"]}})json", &rewrittenRecord<store::restoreLeftovers>},
};

// The text in a row pins the spelling, not just agreement between reader and writer: if both sides
// moved from "headId" to another spelling, the bytes coming back would still differ from the row.
// A new field that is always written breaks its row until the key is added at its written
// position. A new field written only when set leaves the old row passing, so its key stays
// untested until someone adds it with a non-empty value. Rows of records that nest the changed one
// need the same key: CloudRef also appears inside CloudRemote, CloudSyncJournal and
// CloudProjectSummary.
TEST(StoreRecordKeys, EveryKeySetKeepsItsBytes) {
  // Rows are independent and their order carries no meaning. Nested records such as FileEntry have
  // a row of their own besides their place inside Commit, so a broken key there fails both rows,
  // and the smaller one points at the cause. The values are fillers, not usable data: version 1020
  // in checkoutCache or "text 241" as a DAW has to pass through the read and the write unjudged,
  // and an "id" is not expected to match any hash of its record.
  for (const RecordText& record : kRecords) {
    // All rows are compared by the same statement below, so the name is what tells a failing
    // record from the others. The trace lasts for one turn of the loop, and the next row starts
    // with its own name alone.
    SCOPED_TRACE(record.name);
    // The comparison is on exact text, so a dropped key, a changed order, added white space or
    // another number spelling fails, even where the parsed values would be equal. For Commit this
    // matters beyond reading: its compact JSON is what the identifier hashes, so a mismatch in
    // that row means newly computed identifiers change as well, and editing the expected text to
    // suit would hide it. EXPECT rather than ASSERT lets the loop go on, so one run reports every
    // record that broke. Which struct member holds a value in between is not examined.
    EXPECT_EQ(record.rewrite(record.text), record.text);
  }
}

}  // namespace
