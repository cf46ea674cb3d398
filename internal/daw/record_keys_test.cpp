// Every record kind of this library keeps its bytes through a read and a write when all of its
// keys are set: a key spelled one way for writing and another for reading fails here.
#include <gtest/gtest.h>

#include "internal/daw/session.h"
#include "internal/testing/record_round_trip.h"

namespace {

using testing_support::RecordText;
using testing_support::rewrittenRecord;

const RecordText kRecords[] = {
    {"Asset", R"json({"id":"text 46","path":"text 47","kind":"text 48","sourcePath":"text 49"})json", &rewrittenRecord<daw::Asset>},
    {"Marker", R"json({"name":"text 616","startBeats":617.5})json", &rewrittenRecord<daw::Marker>},
    {"MidiNote", R"json({"id":"text 618","pitch":619,"timeBeats":620.5,"lengthBeats":621.5,"velocity":622.5,"offVelocity":623.5})json", &rewrittenRecord<daw::MidiNote>},
    {"PluginRef", R"json({"id":"text 624","trackId":"text 625","name":"text 626","manufacturer":"text 627","rackPath":["text 629"],"sourceFormat":"text 630","sourceDaw":"text 632","native":true,"opaqueStateId":"text 634"})json", &rewrittenRecord<daw::PluginRef>},
    {"TimeSignature", R"json({"startBeats":826.5,"numerator":827,"denominator":828})json", &rewrittenRecord<daw::TimeSignature>},
};

TEST(DawRecordKeys, EveryKeySetKeepsItsBytes) {
  for (const RecordText& record : kRecords) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(record.rewrite(record.text), record.text);
  }
}

}  // namespace
