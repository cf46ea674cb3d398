/*
 * Checks the groove comparison through pairs of manifests that differ by small edits. Each case
 * starts from one shared base manifest with a single groove, and edited returns a changed copy of
 * it. The table compares the complete list of sentences, so a missing, extra or reordered record
 * fails. Quantize is checked separately, together with the Setting, Before and After of its
 * record.
 */
#include "internal/ableton/groove_changes.h"

#include <gtest/gtest.h>

namespace ableton::groove_changes_test {
namespace {

Groove groove(std::string id, std::string name, std::string grid = "3", std::string quantize = "0",
              std::string timing = "100", std::string random = "0", std::string velocity = "0") {
  // Aggregate initialisation fills Groove by position. All members are strings, so a reordering in
  // the struct would still compile and silently put values in the wrong fields.
  return {std::move(id),     std::move(name),   std::move(grid),    std::move(quantize),
          std::move(timing), std::move(random), std::move(velocity)};
}

std::vector<std::string> texts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Text);
  return out;
}

TEST(GrooveChanges, Table) {
  struct Case {
    const char* name;
    Manifest before, after;
    std::vector<std::string> texts;
  };
  Manifest base;
  base.GlobalGrooveAmount = "100";
  base.Grooves = {groove("1", "MPC 16 Swing-56")};
  // Copies base before applying the edit, so no case sees the changes of another.
  auto edited = [&](auto edit) {
    Manifest m = base;
    edit(m);
    return m;
  };
  const Case cases[] = {
      {"global amount",
       base,
       edited([](Manifest& m) { m.GlobalGrooveAmount = "75"; }),
       {"Global groove amount: 100% \u2192 75%."}},
      {"amount written another way", base, edited([](Manifest& m) { m.GlobalGrooveAmount = "100.0"; }), {}},
      {"amount missing on one side", base, edited([](Manifest& m) { m.GlobalGrooveAmount = ""; }), {}},
      {"fields in order",
       base,
       edited([](Manifest& m) {
         // Assigned in a different order from the expected sentences: the result must follow the
         // field table (base, timing, velocity), not the order of edits.
         m.Grooves[0].VelocityAmount = "20";
         m.Grooves[0].Grid = "4";
         m.Grooves[0].TimingAmount = "50";
       }),
       {"Groove \"MPC 16 Swing-56\" base changed.", "Groove \"MPC 16 Swing-56\" timing: 100% \u2192 50%.",
        "Groove \"MPC 16 Swing-56\" velocity: 0% \u2192 20%."}},
      {"renamed only", base, edited([](Manifest& m) { m.Grooves[0].Name = "Other"; }), {}},
      {"empty name still quoted",
       edited([](Manifest& m) { m.Grooves[0].Name = ""; }),
       edited([](Manifest& m) {
         // The name is emptied on both sides, which leaves the random amount as the only
         // difference.
         m.Grooves[0].Name = "";
         m.Grooves[0].RandomAmount = "5";
       }),
       {"Groove \"\" random: 0% \u2192 5%."}},
      {"added and removed grooves", base, edited([](Manifest& m) { m.Grooves = {groove("2", "New", "9")}; }), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = semanticGrooveChanges(c.before, c.after);
    EXPECT_EQ(texts(changes), c.texts);
    for (const auto& r : changes) {
      EXPECT_EQ(r.Kind, "project-setting");
      EXPECT_EQ(r.Action, "changed");
      EXPECT_EQ(r.sortBucket, 0);
    }
  }
  auto quantize = semanticGrooveChanges(base, edited([](Manifest& m) { m.Grooves[0].QuantizationAmount = "10"; }));
  // ASSERT ends the test here on a wrong count, because indexing quantize[0] in an empty vector
  // would be undefined.
  ASSERT_EQ(quantize.size(), 1u);
  EXPECT_EQ(quantize[0].Setting, "groove quantize");
  EXPECT_EQ(quantize[0].Before, "0");
  EXPECT_EQ(quantize[0].After, "10");
}

}  // namespace
}  // namespace ableton::groove_changes_test
