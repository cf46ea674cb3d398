/*
 * Compares the groove data of two manifests and returns a record for each value that differs, the
 * global amount first. Grooves are paired by ID through a map into the older manifest, then walked
 * in the newer manifest's order, so the result order depends on that manifest and on the field
 * table alone. Both the global amount and the groove fields pass through differs before
 * grooveChange builds a record.
 */
#include "internal/ableton/groove_changes.h"

#include <map>
#include <string>

#include "internal/ableton/clip_settings_changes.h"
#include "internal/base/quote.h"

namespace ableton {

namespace {

constexpr const char* kArrow = " \u2192 ";

// Texts are compared in canonical form, so "100" against "100.0" is no change. An empty text on
// either side is no change either.
bool differs(const std::string& before, const std::string& after) {
  return !before.empty() && !after.empty() && canonicalNumber(before) != canonicalNumber(after);
}

SemanticChange grooveChange(std::string setting, const std::string& before, const std::string& after,
                            std::string text) {
  SemanticChange c = grooveChangeShape();
  c.Setting = std::move(setting);
  c.Before = before;
  c.After = after;
  c.Text = std::move(text);
  return c;
}

}  // namespace

std::vector<SemanticChange> semanticGrooveChanges(const Manifest& before, const Manifest& after) {
  std::vector<SemanticChange> changes;
  if (differs(before.GlobalGrooveAmount, after.GlobalGrooveAmount)) {
    changes.push_back(grooveChange(
        kSettingGlobalGrooveAmount, before.GlobalGrooveAmount, after.GlobalGrooveAmount,
        "Global groove amount: " + before.GlobalGrooveAmount + "%" + kArrow + after.GlobalGrooveAmount + "%."));
  }
  std::map<std::string, const Groove*> oldGrooves;
  // The map borrows pointers into before.Grooves, which stays alive and unmodified during the
  // call. If an ID repeats, the last groove with it is the one compared.
  for (const auto& groove : before.Grooves) oldGrooves[groove.ID] = &groove;
  for (const auto& groove : after.Grooves) {
    auto found = oldGrooves.find(groove.ID);
    if (found == oldGrooves.end()) continue;
    const Groove& old = *found->second;
    const std::string name = base::quote(groove.Name);
    struct Field {
      const char* name;
      const std::string& before;
      const std::string& after;
    };
    // Row order here is the order of a groove's records.
    const Field fields[] = {
        {"base", old.Grid, groove.Grid},
        {"quantize", old.QuantizationAmount, groove.QuantizationAmount},
        {"timing", old.TimingAmount, groove.TimingAmount},
        {"random", old.RandomAmount, groove.RandomAmount},
        {"velocity", old.VelocityAmount, groove.VelocityAmount},
    };
    for (const auto& field : fields) {
      if (!differs(field.before, field.after)) continue;
      const std::string setting = std::string("groove ") + field.name;
      // Wrapping in string_view compares characters; == on the bare const char* would compare
      // addresses. The base sentence leaves the values out, but Before and After still carry them.
      if (std::string_view(field.name) == "base") {
        changes.push_back(grooveChange(setting, field.before, field.after, "Groove " + name + " base changed."));
      } else {
        changes.push_back(grooveChange(
            setting, field.before, field.after,
            "Groove " + name + " " + field.name + ": " + field.before + "%" + kArrow + field.after + "%."));
      }
    }
  }
  return changes;
}

}  // namespace ableton
