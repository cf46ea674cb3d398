// Every record kind of this library keeps its bytes through a read and a write when all of its
// keys are set: a key spelled one way for writing and another for reading fails here.
#include <gtest/gtest.h>

#include "internal/ableton/model_json.h"
#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/testing/record_round_trip.h"

namespace {

using testing_support::RecordText;
using testing_support::rewrittenRecord;

// Each entry gives a name for failure messages, a JSON text, and the rewriting function for that
// record type. The strings and numbers within one text all differ, so two such keys swapped
// between reading and writing change the result. No value is empty, zero or false, because a
// writer may leave such a key out, as it does with a trackNumber of 0, and the text would come
// back shorter. The fractions end in .5, which a double holds exactly, so they print back without
// rounding digits. Lists and maps hold one element each, so the order of map entries plays no
// part.
const RecordText kRecords[] = {
    {"AutomationTarget", R"json({"id":"text 69","trackId":"text 70","trackIndex":71,"trackName":"text 72","trackType":"text 73","deviceId":"text 74","deviceIndex":75,"deviceName":"text 76","deviceClass":"text 77","deviceType":"text 78","deviceRackPath":["text 80"],"parameterId":"text 81","parameterName":"text 82"})json", &rewrittenRecord<ableton::AutomationTarget>},
    {"Device", R"json({"presetName":"text 385","presetSource":"text 386","sidechain":{"enabled":"text 389","route":{"target":"text 391","upper":"text 392","lower":"text 393"}},"index":394,"id":"text 395","class":"text 396","type":"text 397","name":"text 398","userName":"text 399","rackPath":["text 401"],"containerPath":["text 403"],"manufacturer":"text 404","pluginId":"text 405","stateHash":"text 406","parameters":[{"id":"text 409","index":"text 410","kind":"text 411","name":"text 412","visualIndex":"text 413","automationTargetId":"text 414","value":"text 415"}],"keyZones":[{"name":"text 418","kind":"text 419","lowKey":420,"highKey":421}]})json", &rewrittenRecord<ableton::Device>},
    {"DeviceKeyZone", R"json({"name":"text 422","kind":"text 423","lowKey":424,"highKey":425})json", &rewrittenRecord<ableton::DeviceKeyZone>},
    {"DeviceParameter", R"json({"id":"text 426","index":"text 427","kind":"text 428","name":"text 429","visualIndex":"text 430","automationTargetId":"text 431","value":"text 432"})json", &rewrittenRecord<ableton::DeviceParameter>},
    {"DeviceSidechain", R"json({"enabled":"text 433","route":{"target":"text 435","upper":"text 436","lower":"text 437"}})json", &rewrittenRecord<ableton::DeviceSidechain>},
    {"FileReference", R"json({"relativePathType":"text 443","relativePath":"text 444","path":"text 445","type":"text 446","livePackName":"text 447","livePackId":"text 448","originalFileSize":"text 449","originalCrc":"text 450","sourceHint":"text 451","projectPath":"text 452"})json", &rewrittenRecord<ableton::FileReference>},
    {"Groove", R"json({"id":"text 453","name":"text 454","grid":"text 455","quantizationAmount":"text 456","timingAmount":"text 457","randomAmount":"text 458","velocityAmount":"text 459"})json", &rewrittenRecord<ableton::Groove>},
    {"Locator", R"json({"id":"text 465","name":"text 466","time":"text 467"})json", &rewrittenRecord<ableton::Locator>},
    {"ProjectKey", R"json({"enabled":true,"root":"text 646","scale":"text 647","rootValue":"text 648","scaleValue":"text 649","preferFlats":true,"accidentalSpellingPreference":"text 651"})json", &rewrittenRecord<ableton::ProjectKey>},
    {"RoutingTarget", R"json({"target":"text 652","upper":"text 653","lower":"text 654"})json", &rewrittenRecord<ableton::RoutingTarget>},
    {"Track", R"json({"routing":{"groupId":"text 832","delay":{"value":"text 835","sampleBased":"text 836"},"routes":{"key 837":{"target":"text 839","upper":"text 840","lower":"text 841"}},"sends":[{"id":"text 844","value":"text 845","enabled":"text 846"}]},"index":847,"id":"text 848","type":"text 849","name":"text 850","color":"text 851","unfolded":"text 852","frozen":"text 853","mixer":{"volume":"text 857","pan":"text 859","splitStereoPanL":"text 861","splitStereoPanR":"text 863","speaker":"text 865","crossFadeState":"text 867"},"devices":[{"presetName":"text 870","presetSource":"text 871","sidechain":{"enabled":"text 874","route":{"target":"text 876","upper":"text 877","lower":"text 878"}},"index":879,"id":"text 880","class":"text 881","type":"text 882","name":"text 883","userName":"text 884","rackPath":["text 886"],"containerPath":["text 888"],"manufacturer":"text 889","pluginId":"text 890","stateHash":"text 891","parameters":[{"id":"text 894","index":"text 895","kind":"text 896","name":"text 897","visualIndex":"text 898","automationTargetId":"text 899","value":"text 900"}],"keyZones":[{"name":"text 903","kind":"text 904","lowKey":905,"highKey":906}]}]})json", &rewrittenRecord<ableton::Track>},
    {"TrackDelay", R"json({"value":"text 907","sampleBased":"text 908"})json", &rewrittenRecord<ableton::TrackDelay>},
    {"TrackMixer", R"json({"volume":"text 910","pan":"text 912","splitStereoPanL":"text 914","splitStereoPanR":"text 916","speaker":"text 918","crossFadeState":"text 920"})json", &rewrittenRecord<ableton::TrackMixer>},
    {"TrackRouting", R"json({"groupId":"text 922","delay":{"value":"text 925","sampleBased":"text 926"},"routes":{"key 927":{"target":"text 929","upper":"text 930","lower":"text 931"}},"sends":[{"id":"text 934","value":"text 935","enabled":"text 936"}]})json", &rewrittenRecord<ableton::TrackRouting>},
    {"TrackSend", R"json({"id":"text 937","value":"text 938","enabled":"text 939"})json", &rewrittenRecord<ableton::TrackSend>},
    {"WarpMarker", R"json({"id":"text 940","secTime":"text 941","beatTime":"text 942"})json", &rewrittenRecord<ableton::WarpMarker>},
    {"SemanticAutomation", R"json({"before":[{"timeBeat":657.5,"value":658.5,"kind":"text 659","curve1":{"x":662.5,"y":663.5},"curve2":{"x":666.5,"y":667.5}}],"after":[{"timeBeat":670.5,"value":671.5,"kind":"text 672","curve1":{"x":675.5,"y":676.5},"curve2":{"x":679.5,"y":680.5}}]})json", &rewrittenRecord<ableton::SemanticAutomation>},
    {"SemanticAutomationCurve", R"json({"x":681.5,"y":682.5})json", &rewrittenRecord<ableton::SemanticAutomationCurve>},
    {"SemanticAutomationPoint", R"json({"timeBeat":683.5,"value":684.5,"kind":"text 685","curve1":{"x":688.5,"y":689.5},"curve2":{"x":692.5,"y":693.5}})json", &rewrittenRecord<ableton::SemanticAutomationPoint>},
    {"SemanticChange", R"json({"adjustment":"text 694","trackNumber":695,"sections":["text 697"],"wholeTrack":true,"text":"text 699","kind":"text 701","action":"text 703","trackKey":"text 704","trackId":"text 705","trackIndex":706,"trackName":"text 707","trackType":"text 708","clipId":"text 709","clipName":"text 710","clipType":"text 711","deviceName":"text 712","deviceIndex":713,"deviceRackPath":["text 715"],"parameterName":"text 716","setting":"text 718","before":"text 719","after":"text 720","beforePosition":{"startBeat":722.5,"bar":"text 723"},"afterPosition":{"startBeat":725.5,"bar":"text 726"},"positions":[{"startBeat":729.5,"bar":"text 730"}],"count":731,"samples":["text 733"],"midiNotes":[{"kind":"text 736","changedFields":["text 738"],"before":{"isEnabled":true,"id":"text 742","pitch":743,"timeBeat":744.5,"duration":745.5,"velocity":746.5,"offVelocity":747.5},"after":{"isEnabled":true,"id":"text 751","pitch":752,"timeBeat":753.5,"duration":754.5,"velocity":755.5,"offVelocity":756.5}}],"midiContext":[{"isEnabled":true,"id":"text 761","pitch":762,"timeBeat":763.5,"duration":764.5,"velocity":765.5,"offVelocity":766.5}],"automation":{"before":[{"timeBeat":771.5,"value":772.5,"kind":"text 773","curve1":{"x":776.5,"y":777.5},"curve2":{"x":780.5,"y":781.5}}],"after":[{"timeBeat":784.5,"value":785.5,"kind":"text 786","curve1":{"x":789.5,"y":790.5},"curve2":{"x":793.5,"y":794.5}}]}})json", &rewrittenRecord<ableton::SemanticChange>},
    {"SemanticMidiChange", R"json({"kind":"text 795","changedFields":["text 797"],"before":{"isEnabled":true,"id":"text 801","pitch":802,"timeBeat":803.5,"duration":804.5,"velocity":805.5,"offVelocity":806.5},"after":{"isEnabled":true,"id":"text 810","pitch":811,"timeBeat":812.5,"duration":813.5,"velocity":814.5,"offVelocity":815.5}})json", &rewrittenRecord<ableton::SemanticMidiChange>},
    {"SemanticMidiNote", R"json({"isEnabled":true,"id":"text 818","pitch":819,"timeBeat":820.5,"duration":821.5,"velocity":822.5,"offVelocity":823.5})json", &rewrittenRecord<ableton::SemanticMidiNote>},
    {"SemanticPosition", R"json({"startBeat":824.5,"bar":"text 825"})json", &rewrittenRecord<ableton::SemanticPosition>},
};

// The comparison is on bytes, so the order of keys and the spelling of numbers count as much as
// the names: two keys exchanged in a text fail although the JSON means the same. When a record
// gains a key, add it with a non-empty value at the place where the writer puts it, both in that
// record's own text and in the texts of the records that contain it. A new key of DeviceParameter,
// for example, belongs in the DeviceParameter, Device and Track entries, and one of
// SemanticPosition in the SemanticPosition and SemanticChange entries.
TEST(AbletonRecordKeys, EveryKeySetKeepsItsBytes) {
  // One loop can serve all record types because the type is fixed in each entry's function
  // pointer; here an entry is just a name, a text and a function from text to text. Records that
  // appear inside others also have entries of their own, so a key broken in TrackSend fails for
  // TrackSend, TrackRouting and Track together, and the smallest failing record shows where to
  // look.
  for (const RecordText& record : kRecords) {
    // The failing line is the same for all entries, so the trace adds the record's name to the
    // message. It lasts until the end of this pass of the loop, which keeps one record's name off
    // the next one's failure.
    SCOPED_TRACE(record.name);
    // For TrackSend the text holds "value":"text 938". If the reader looked for that key under
    // another spelling, the field would not receive "text 938", and the text written back could
    // not equal the one that went in. EXPECT rather than ASSERT lets the loop go on after a
    // mismatch, so a single run reports the other broken records as well.
    EXPECT_EQ(record.rewrite(record.text), record.text);
  }
}

}  // namespace
