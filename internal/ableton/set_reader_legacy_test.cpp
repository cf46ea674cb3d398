// Sets saved by earlier versions of the DAW name some elements differently from current ones:
// the main track ("MasterTrack"), the scale root ("RootNote"), the send switch ("Active") and a
// VST2 plug-in's name ("PlugName"). The reader takes the older name only where the current one
// is absent, so sets in the current form read exactly as before. Rack chains keep one value per
// chain for their mixer settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using testing_support::ChainBuilder;
using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

Manifest parse(const std::string& bytes) {
  base::Result<Manifest> manifest = ParseBytes(bytes);
  EXPECT_TRUE(manifest.ok()) << manifest.error().message();
  return manifest.ok() ? std::move(manifest).value() : Manifest{};
}

std::string indentedJSON(const Manifest& manifest) {
  base::Result<std::string> json = base::json::marshal(manifest, base::json::Style::Indented);
  EXPECT_TRUE(json.ok()) << json.error().message();
  return json.ok() ? *json : std::string();
}

// ---- sets in the current form are read as before ------------------------------------------

// A set that uses every current name next to each older one: main track, scale root, send
// switch and plug-in name, with a rack whose chains hold devices.
SetBuilder currentFormSet() {
  SetBuilder set;
  set.tempo("124", "8").timeSignature("201").globalGrooveAmount("100").scale("2", "1").inKey("true");
  set.mainTrack().volume("0.8").add(DeviceBuilder::vst2("Limiter").id("30"));
  set.add(TrackBuilder::audio("Drums")
              .volume("0.5")
              .send("0", "0.25", "true")
              .send("1", "1", "false")
              .add(DeviceBuilder::vst2("Fabric").id("20").param("On", "true"))
              .add(DeviceBuilder("AudioEffectGroupDevice")
                       .id("21")
                       .param("Macro0", "12")
                       .chain(ChainBuilder("Dry", "0").add(DeviceBuilder("Eq8").id("22").param("Bands.0/ParameterA/Gain", "3")))
                       .chain(ChainBuilder("Wet", "1").add(DeviceBuilder("Reverb").id("23")))));
  set.add(TrackBuilder::ret("Verb").add(EnvelopeBuilder("8", "1").floatEvent("0", "124")));
  return set;
}

// The model of currentFormSet(), as the reader wrote it before it knew any older name.
const char* const kCurrentFormJSON = R"json({
  "globalGrooveAmount": "100",
  "format": "ableton-live-set",
  "parserVersion": 13,
  "abletonVersion": "Ableton Live 12.0.5",
  "tempo": "124",
  "timeSignature": "4/4",
  "projectKey": {
    "enabled": true,
    "root": "D",
    "scale": "minor",
    "rootValue": "2",
    "scaleValue": "1"
  },
  "tracks": [
    {
      "routing": {
        "sends": [
          {
            "id": "0",
            "value": "0.25",
            "enabled": "true"
          },
          {
            "id": "1",
            "value": "1",
            "enabled": "false"
          }
        ]
      },
      "index": 0,
      "id": "10",
      "type": "audio",
      "name": "Drums",
      "mixer": {
        "volume": "0.5"
      },
      "devices": [
        {
          "index": 0,
          "id": "20",
          "class": "PluginDevice",
          "type": "vst2",
          "name": "Fabric",
          "parameters": [
            {
              "id": "On",
              "kind": "manual",
              "name": "On",
              "value": "true"
            }
          ]
        },
        {
          "index": 1,
          "id": "21",
          "class": "AudioEffectGroupDevice",
          "type": "ableton",
          "name": "Audio Effect Rack",
          "parameters": [
            {
              "id": "Macro0",
              "kind": "manual",
              "name": "Macro0",
              "value": "12"
            }
          ]
        },
        {
          "index": 2,
          "id": "22",
          "class": "Eq8",
          "type": "ableton",
          "name": "EQ Eight",
          "rackPath": [
            "Audio Effect Rack",
            "Dry"
          ],
          "containerPath": [
            "AudioEffectGroupDevice:21",
            "AudioEffectBranch:0"
          ],
          "parameters": [
            {
              "id": "Bands.0/ParameterA/Gain",
              "kind": "manual",
              "name": "Bands.0 Parameter A Gain",
              "value": "3"
            }
          ]
        },
        {
          "index": 3,
          "id": "23",
          "class": "Reverb",
          "type": "ableton",
          "name": "Reverb",
          "rackPath": [
            "Audio Effect Rack",
            "Wet"
          ],
          "containerPath": [
            "AudioEffectGroupDevice:21",
            "AudioEffectBranch:1"
          ]
        }
      ]
    },
    {
      "index": 1,
      "id": "11",
      "type": "return",
      "name": "Verb"
    },
    {
      "index": 2,
      "type": "main",
      "name": "Main",
      "mixer": {
        "volume": "0.8"
      },
      "devices": [
        {
          "index": 0,
          "id": "30",
          "class": "PluginDevice",
          "type": "vst2",
          "name": "Limiter"
        }
      ]
    }
  ],
  "arrangementClips": [],
  "automationEnvelopes": [
    {
      "id": "1",
      "targetId": "8",
      "target": {
        "id": "8",
        "trackIndex": 2,
        "trackName": "Main",
        "trackType": "main",
        "parameterName": "Tempo"
      },
      "events": [
        {
          "kind": "Float",
          "time": "0",
          "value": "124"
        }
      ]
    }
  ],
  "fileReferences": []
})json";

TEST(SetReaderLegacyTest, CurrentFormSetReadsAsBefore) {
  EXPECT_EQ(indentedJSON(parse(currentFormSet().xml())), kCurrentFormJSON);
}

}  // namespace
}  // namespace ableton
