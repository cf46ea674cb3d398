// Locators, the groove pool, clip grooves and the global groove amount as the set reader
// records them.
#include <gtest/gtest.h>

#include <string>

#include "internal/ableton/set_reader.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using testing_support::ClipBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// A parse failure is reported and gives an empty manifest, so the tests check list sizes with a
// fatal assertion before they index into them.
Manifest parse(const std::string& bytes) {
  base::Result<Manifest> m = ParseBytes(bytes);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() ? std::move(m).value() : Manifest{};
}

// The raw fragment has a Locator under a single Locators element instead of two nested ones, so it
// must not be recorded: two locators remain, not three. The second one has an empty id and name
// and still counts, since a record depends on the element's place and not on its contents.
TEST(MusicalContextTest, LocatorsInDocumentOrder) {
  Manifest m = parse(SetBuilder()
                         .locator({.id = "3", .name = "Verse", .time = "16"})
                         .locator({.id = "", .name = "", .time = "32"})
                         .raw("<Locators><Locator Id=\"9\"><Name Value=\"Stray\"/></Locator></Locators>")
                         .xml());
  ASSERT_EQ(m.Locators.size(), 2u);
  EXPECT_EQ(m.Locators[0].ID, "3");
  EXPECT_EQ(m.Locators[0].Name, "Verse");
  EXPECT_EQ(m.Locators[0].Time, "16");
  EXPECT_EQ(m.Locators[1].ID, "");
  EXPECT_EQ(m.Locators[1].Name, "");
  EXPECT_EQ(m.Locators[1].Time, "32");
}

// The first groove sets all its fields to different values, except that its id and quantization
// amount are both "0", so a value stored in the wrong field is likely to show. Amounts stay the
// texts of the set, sign included, as in "-20". The clip refers to the second groove by its id
// "1".
TEST(MusicalContextTest, GroovesAndClipGrooves) {
  Manifest m = parse(SetBuilder()
                         .groove({.id = "0",
                                  .name = "Swing 16",
                                  .grid = "3",
                                  .quantizationAmount = "0",
                                  .timingAmount = "70",
                                  .randomAmount = "1",
                                  .velocityAmount = "-20"})
                         .groove({.id = "1", .name = "MPC 8"})
                         .globalGrooveAmount("80")
                         .add(TrackBuilder::midi("M").add(ClipBuilder::midi("0").grooveId("1")))
                         .xml());
  ASSERT_EQ(m.Grooves.size(), 2u);
  const Groove& swing = m.Grooves[0];
  EXPECT_EQ(swing.ID, "0");
  EXPECT_EQ(swing.Name, "Swing 16");
  EXPECT_EQ(swing.Grid, "3");
  EXPECT_EQ(swing.QuantizationAmount, "0");
  EXPECT_EQ(swing.TimingAmount, "70");
  EXPECT_EQ(swing.RandomAmount, "1");
  EXPECT_EQ(swing.VelocityAmount, "-20");
  EXPECT_EQ(m.Grooves[1].Name, "MPC 8");
  EXPECT_EQ(m.GlobalGrooveAmount, "80");
  ASSERT_EQ(m.ArrangementClips.size(), 1u);
  EXPECT_EQ(m.ArrangementClips[0].GrooveID, "1");
}

}  // namespace
}  // namespace ableton
