/*
 * Gives the action buttons their faces from the flows' current rules and carries out the clicks on
 * the update button and the reminder. makeControls sets the fixed parts once; the update methods
 * then reread the flows or the host's facts each time they are called and keep no copy of their
 * own. The window is told through its callbacks when a change affects layout, which is found by
 * comparing a control before and after. A click on the update button changes the flow first and
 * then refreshes the face from it.
 */
#include "plugin/editor/ActionControls.h"

#include <initializer_list>
#include <utility>

#include "plugin/editor/ChromeComponents.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/helper/ReleaseVersion.h"
#include "plugin/web/WindowColours.h"

namespace corvalen_action_controls_detail {

// The values are juce::var, so one call can mix texts and booleans such as "pill".
void setProperties(juce::Component& component, std::initializer_list<std::pair<const char*, juce::var>> properties) {
  for (const auto& [name, value] : properties) component.getProperties().set(name, value);
}

}  // namespace corvalen_action_controls_detail

void CorvalenActionControls::makeControls() {
  using corvalen_action_controls_detail::setProperties;
  controls.restore.setButtonText("Restore");
  setProperties(controls.restore, {{"variant", "ghost"}, {"pill", true}, {"leadingIcon", "rotate-ccw"}});

  controls.history.setButtonText({});
  setProperties(controls.history, {{"variant", "ghost"}, {"iconOnly", "history"}});
  controls.history.setTooltip("History");

  corvalenSetUpLabel(controls.saveHint, "Save in Ableton to refresh changes.", 11.0f, 400.0f, corvalenColour::muted,
                     true);
  controls.hideSaveHint.setButtonText("Don't show again");
  controls.hideSaveHint.getProperties().set("variant", "footer-update");
  controls.hideSaveHint.setTooltip("Don't show again in any Pelmo instance.");

  controls.save.setButtonText("Save snapshot");
  setProperties(controls.save, {{"variant", "primary"}, {"leadingIcon", "plus"}});
  controls.save.setEnabled(false);

  controls.update.setButtonText("Update available");
  setProperties(controls.update, {{"variant", "footer-update"}, {"leadingIcon", "rocket"}});
  controls.update.setEnabled(false);
}

void CorvalenActionControls::updateSave() {
  const auto rule = flows.save.control();
  controls.save.setEnabled(rule.enabled);
  controls.save.setTooltip(rule.tooltip);
}

void CorvalenActionControls::updateRestore() {
  auto& restore = controls.restore;
  const auto rule = flows.restore.control();
  restore.setEnabled(rule.enabled);
  // Visibility is read before it is set, so the list is laid out again only when the button really
  // appears or goes, not on every refresh.
  const bool wasVisible = restore.isVisible();
  restore.setVisible(rule.visible);
  restore.setTooltip(rule.tooltip);
  restore.repaint();
  if (wasVisible != rule.visible) window.restoreShownChanged();
}

void CorvalenActionControls::updateHistory() {
  auto& history = controls.history;
  const auto facts = host.facts();
  history.getProperties().set("variant", facts.historyShown ? "active" : "ghost");
  if (history.getButtonText().isNotEmpty()) history.setButtonText({});
  // All three must hold: the helper answers, a project folder is known and no idea action is
  // running.
  history.setEnabled(facts.helperOnline && facts.hasProjectFolder && !facts.ideaActionRunning);
  history.repaint();
}

// The order of the branches matters. A pending DAW restart comes first, because the update may
// still report that a restart is required, and that branch would enable the button again. During a
// restart or an install enabled stays false.
void CorvalenActionControls::updateUpdate() {
  auto& button = controls.update;
  const auto& update = flows.update;
  const bool wasVisible = button.isVisible();
  const auto oldText = button.getButtonText();
  // A pending restart alone does not show the button; one of these three conditions must hold as
  // well.
  const bool visible = update.available() || update.installInFlight() || update.restartRequired();
  juce::String text, tooltip;
  // Only the offer to install has an icon. In the other branches the value stays void, which
  // clears the rocket left from before.
  juce::var icon;
  bool enabled = false;
  if (flows.dawRestart.pending()) {
    text = "Restarting DAW...";
    tooltip = "Save your work in your DAW if prompted. Canceling quit keeps your DAW open.";
  } else if (update.installInFlight()) {
    text = "Installing update...";
    tooltip = "Installing the latest Pelmo update.";
  } else if (update.restartRequired()) {
    text = "Restart DAW";
    enabled = true;
    tooltip = update.latestVersion().isNotEmpty() ? "Restart your DAW to use Pelmo " + update.latestVersion()
                                                  : juce::String("Restart your DAW to use the updated version.");
  } else {
    text = "Update available";
    icon = "rocket";
    enabled = update.available();
    tooltip = update.latestVersion().isNotEmpty() ? "Install Pelmo " + update.latestVersion()
                                                  : juce::String("Install the latest Pelmo update.");
  }
  if (oldText != text) {
    button.setButtonText(text);
    button.repaint();
  }
  button.getProperties().set("leadingIcon", icon);
  button.setEnabled(enabled);
  button.setTooltip(tooltip);
  button.setVisible(visible);
  button.repaint();
  // A new text can need another width, so it asks for a layout just as a change of visibility
  // does.
  if (wasVisible != visible || oldText != text) window.changed();
}

void CorvalenActionControls::hideSaveReminder() {
  if (CorvalenPluginPreferences::hideSaveReminder()) {
    // After a successful write the preference is read back, and the label and its button hide
    // together. If the reminder was not showing, nothing moves and the window is not told.
    if (controls.saveHint.isVisible() && CorvalenPluginPreferences::saveReminderHidden()) {
      controls.saveHint.setVisible(false);
      controls.hideSaveHint.setVisible(false);
      window.changed();
    }
    return;
  }
  host.flash("Couldn't save this preference. Try again.", CorvalenSeverity::warning, true, {});
}

// The guards run from the most advanced stage back. A running install ignores the click, and a
// required restart returns in either case, so it cannot fall through and install again; a second
// click while the restart is pending does nothing.
void CorvalenActionControls::updateClicked() {
  auto& update = flows.update;
  if (update.installInFlight()) return;
  if (update.restartRequired()) {
    if (!flows.dawRestart.pending()) {
      flows.dawRestart.start(window.hostProjectFolder());
      updateUpdate();
    }
    return;
  }
  // The flow can decline the click, and then neither the face nor the install is touched.
  if (!update.click()) return;
  if (controls.update.getButtonText() != "Installing update...") controls.update.setButtonText("Installing update...");
  controls.update.getProperties().set("leadingIcon", juce::var());
  updateUpdate();
  // The install starts last, so if it changes the button before returning, the lines above cannot
  // overwrite that.
  update.install(window.helperExecutable(), corvalenPluginVersion);
}
