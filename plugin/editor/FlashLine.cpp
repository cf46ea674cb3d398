/*
 * Shows one message on a label with an optional action button, and takes it away when its time is
 * up. show and showProjectLink each raise the revision, fill in the controls and timing, and then
 * call changed. scheduleExpiry captures the revision and expiresAt, so both must be set before it
 * is called. setPaused moves the time left out of expiresAt and back, while keep clears the timing
 * under the same revision.
 */
#include "plugin/editor/FlashLine.h"

#include "plugin/editor/ChromeComponents.h"
#include "plugin/web/WindowColours.h"

namespace {

constexpr int timedFlashMs = 5000;
constexpr int projectLinkFlashMs = 7500;

// The link as shown: without its scheme, query and fragment.
juce::String linkDisplayForm(const juce::String& url) {
  // Drops 8 characters for https or 7 for http, then cuts at the query and the fragment, so
  // host/a?b=1#c is shown as host/a.
  auto text = url.trim();
  if (text.startsWithIgnoreCase("https://")) {
    text = text.substring(8);
  } else if (text.startsWithIgnoreCase("http://")) {
    text = text.substring(7);
  }
  return text.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false).trim();
}

}  // namespace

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

CorvalenFlashLine::CorvalenFlashLine(CorvalenEditorClock& clock, CorvalenEditorScheduler& scheduler, Window window)
    : clock(clock), scheduler(scheduler), window(std::move(window)) {}

void CorvalenFlashLine::makeControls() {
  corvalenSetUpLabel(label, {}, 11.5f, 400.0f, corvalenColour::grey, false);
  // Long text is squeezed to 58% of its width before it is cut with an ellipsis.
  label.setMinimumHorizontalScale(0.58f);
  actionButton.setButtonText("Copy");
  actionButton.getProperties().set("variant", "footer-update");
  actionButton.setTooltip("Copy project link.");
  actionButton.setVisible(false);
}

void CorvalenFlashLine::showSeverity(CorvalenSeverity severity) {
  currentSeverity = severity;
  label.setColour(juce::Label::textColourId, corvalenFlashColour(severity));
}

void CorvalenFlashLine::show(const juce::String& text, CorvalenSeverity severity, bool timed,
                             const juce::String& summary) {
  // Raised first, so that pending callbacks of the earlier flash are stale whatever follows.
  ++currentRevision;
  // Runs while the label and copyText still hold the old flash. This callback may be left empty;
  // changed and expired are called unchecked and must be set.
  if (window.replaced) window.replaced();
  copyText = {};
  currentAction = noAction;
  actionButton.setVisible(false);
  // offerCancel may have left the button disabled.
  actionButton.setEnabled(true);
  label.setText(text, juce::dontSendNotification);
  showSeverity(severity);
  label.setTooltip(text);
  headline = summary.isEmpty() ? juce::String("Something went wrong.") : summary;
  isPaused = false;
  pausedRemaining = 0;
  // An error is timed even when the caller passes false.
  if (timed || severity == CorvalenSeverity::error) {
    duration = timedFlashMs;
    expiresAt = clock.nowMs() + timedFlashMs;
    scheduleExpiry(timedFlashMs);
  } else {
    duration = 0;
    expiresAt = 0;
  }
  window.changed();
}

void CorvalenFlashLine::scheduleExpiry(int delayMs) {
  const juce::WeakReference<CorvalenFlashLine> line(this);
  const auto revision = currentRevision;
  const auto expiry = expiresAt;
  // A flash released with 0 ms left still expires through the scheduler, after 1 ms.
  scheduler.callAfterDelay(juce::jmax(1, delayMs), [line, revision, expiry] {
    auto* self = line.get();
    // The revision alone is not enough: pausing and resuming keeps it but moves expiresAt, which
    // makes the first callback stale.
    if (self == nullptr || self->currentRevision != revision || self->expiresAt != expiry || self->isPaused) return;
    self->expire();
  });
}

void CorvalenFlashLine::expire() {
  label.setText({}, juce::dontSendNotification);
  copyText = {};
  currentAction = noAction;
  actionButton.setVisible(false);
  expiresAt = 0;
  duration = 0;
  pausedRemaining = 0;
  window.expired();
}

bool CorvalenFlashLine::setPaused(uint64_t revision, bool paused) {
  // A duration of 0 marks a flash that stays, so there is nothing to pause. After retire the
  // page's older revision is refused here.
  if (revision != currentRevision || duration < 1 || label.getText().isEmpty() || paused == isPaused) return false;
  const auto now = clock.nowMs();
  if (paused) {
    // A flash shown at 1000 expires at 6000; paused at 4000 it has 2000 left, and resumed at 9000
    // it expires at 11000. The clamp gives 0 when the expiry has passed but its callback has not
    // run yet.
    pausedRemaining = static_cast<int>(juce::jlimit<int64_t>(0, duration, expiresAt - now));
    isPaused = true;
  } else {
    isPaused = false;
    expiresAt = now + pausedRemaining;
    scheduleExpiry(pausedRemaining);
    pausedRemaining = 0;
  }
  return true;
}

void CorvalenFlashLine::keep() {
  duration = 0;
  isPaused = false;
  pausedRemaining = 0;
  // No captured expiry is 0, so a pending callback no longer matches.
  expiresAt = 0;
}

// Leaves the action button and copyText alone and does not call changed; layout is up to the
// caller.
void CorvalenFlashLine::showInPlace(const juce::String& text) {
  label.setText(text, juce::dontSendNotification);
  showSeverity(CorvalenSeverity::warning);
  label.setTooltip(text);
  keep();
}

void CorvalenFlashLine::offerCancel(const juce::String& tooltip, bool enabled) {
  currentAction = cancelTransfer;
  actionButton.setButtonText("Cancel");
  actionButton.setTooltip(tooltip);
  actionButton.setVisible(true);
  actionButton.setEnabled(enabled);
}

void CorvalenFlashLine::copyLinkTo(CorvalenClipboard& clipboard) {
  // forgetCopyText can empty the link while the action is still copyLink, so both are checked.
  if (action() != copyLink || copyText.isEmpty()) return;
  clipboard.copyText(copyText);
  // Comes after the copy, because show clears copyText.
  show("Project link copied.", CorvalenSeverity::success, true, {});
}

void CorvalenFlashLine::showProjectLink(const juce::String& url) {
  // Unlike show, this does not call window.replaced.
  ++currentRevision;
  copyText = url;
  currentAction = copyLink;
  if (actionButton.getButtonText() != "Copy") actionButton.setButtonText("Copy");
  actionButton.setTooltip("Copy project link.");
  actionButton.setEnabled(true);
  actionButton.setVisible(true);
  label.setText("Remote project created: " + linkDisplayForm(url), juce::dontSendNotification);
  showSeverity(CorvalenSeverity::success);
  label.setTooltip(url);
  headline = {};
  duration = projectLinkFlashMs;
  isPaused = false;
  pausedRemaining = 0;
  expiresAt = clock.nowMs() + projectLinkFlashMs;
  scheduleExpiry(projectLinkFlashMs);
  window.changed();
}
