// The flash line: one message at a time, replaced by the next. Its severity gives its colour; an
// error always expires after 5 s, other messages only when the caller asks. Every expiry
// belongs to one flash (its revision and expiry time), so the callback of a replaced, paused or
// re-armed flash finds itself stale and does nothing.
#include "plugin/editor/PluginEditor.h"
#include "plugin/web/WindowColours.h"

namespace {

constexpr int timedFlashMs = 5000;

}  // namespace

// Neutral leaves the switch and takes the grey below. Without a default case the compiler can warn
// when a new severity is added but given no colour.
juce::Colour corvalenFlashColour(CorvalenSeverity severity) {
  switch (severity) {
    case CorvalenSeverity::warning:
      return corvalenColour::amber;
    case CorvalenSeverity::success:
      return corvalenColour::teal;
    case CorvalenSeverity::error:
      return corvalenColour::red;
    case CorvalenSeverity::neutral:
      break;
  }
  return corvalenColour::grey;
}

// Recolours the flash in place. Its text, revision and expiry stay, so a countdown already running
// still ends it, and turning a flash into an error here starts none.
void CorvalenAudioProcessorEditor::showFlashSeverity(CorvalenSeverity severity) {
  flashSeverity = severity;
  flashLabel.setColour(juce::Label::textColourId, corvalenFlashColour(severity));
}

void CorvalenAudioProcessorEditor::setFlashMessage(const juce::String& text, CorvalenSeverity severity, bool timed,
                                                   const juce::String& summary) {
  // Raising the revision makes the pending expiry of the earlier flash stale. The project link
  // still waiting for its turn is dropped too, so it cannot cover this newer message.
  ++flashRevision;
  syncFlow.dropProjectLink();
  flashCopyText = {};
  flashAction = 0;
  flashActionButton.setVisible(false);
  flashActionButton.setEnabled(true);
  flashLabel.setText(text, juce::dontSendNotification);
  showFlashSeverity(severity);
  flashLabel.setTooltip(text);
  flashSummary = summary.isEmpty() ? juce::String("Something went wrong.") : summary;
  flashPaused = false;
  flashPausedRemainingMs = 0;
  if (timed || severity == CorvalenSeverity::error) {
    flashDurationMs = timedFlashMs;
    // The expiry time is set before scheduling because the callback captures it: shown at 10000
    // ms, the flash carries 15000.
    flashExpiresAtMs = services.clock->nowMs() + timedFlashMs;
    scheduleFlashExpiry(timedFlashMs);
  } else {
    flashDurationMs = 0;
    flashExpiresAtMs = 0;
  }
  resized();
  repaint();
}

void CorvalenAudioProcessorEditor::scheduleFlashExpiry(int delayMs) {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  const auto revision = flashRevision;
  const auto expiresAt = flashExpiresAtMs;
  services.scheduler->callAfterDelay(juce::jmax(1, delayMs), [editor, revision, expiresAt] {
    auto* self = editor.getComponent();
    // The revision catches a replaced flash, the expiry time a resumed one. Paused at 3800 ms and
    // resumed at 4000, a flash due at 5000 is now due at 5200, so the callback that fires at 5000
    // does nothing.
    if (self == nullptr || self->flashRevision != revision || self->flashExpiresAtMs != expiresAt ||
        self->flashPaused) {
      return;
    }
    self->flashLabel.setText({}, juce::dontSendNotification);
    self->flashCopyText = {};
    self->flashAction = 0;
    self->flashActionButton.setVisible(false);
    self->flashExpiresAtMs = 0;
    self->flashDurationMs = 0;
    self->flashPausedRemainingMs = 0;
    self->resized();
    self->repaint();
    self->publishWebState();
  });
}

// Returns false and changes nothing for an old revision, an untimed or already cleared flash, or a
// state it already has.
bool CorvalenAudioProcessorEditor::setFlashPaused(uint64_t revision, bool paused) {
  if (revision != flashRevision || flashDurationMs < 1 || flashLabel.getText().isEmpty() || paused == flashPaused) {
    return false;
  }
  const auto now = services.clock->nowMs();
  if (paused) {
    // An overdue expiry gives 0 rather than a negative time; on resume the scheduler still gets a
    // delay of at least 1 ms.
    flashPausedRemainingMs = static_cast<int>(juce::jlimit<int64_t>(0, flashDurationMs, flashExpiresAtMs - now));
    flashPaused = true;
  } else {
    flashPaused = false;
    flashExpiresAtMs = now + flashPausedRemainingMs;
    scheduleFlashExpiry(flashPausedRemainingMs);
    flashPausedRemainingMs = 0;
  }
  return true;
}
