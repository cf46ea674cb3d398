// The flash line under the save button: one message at a time, replaced by the next, and one
// action button beside it (copy the project link, or cancel the running upload). Its severity
// gives its colour; an error always expires after 5 s, other messages only when the caller asks.
// Every expiry belongs to one flash (its revision and expiry time), so the callback of a
// replaced, paused or re-armed flash finds itself stale and does nothing. The page draws the line
// from the two controls and the timing below, and holds a timed flash open while the pointer is
// over it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/runtime/Clipboard.h"
#include "plugin/runtime/Clock.h"

namespace pelmo_testing {
class EditorProbe;
}

// The colour the flash line shows for a severity.
juce::Colour corvalenFlashColour(CorvalenSeverity severity);

class CorvalenFlashLine {
 public:
  // What the action button does when clicked.
  enum Action : int { noAction = 0, copyLink = 1, cancelTransfer = 2 };

  // What the line asks of the window.
  struct Window {
    // A new flash replaced the line: what the old one announced is over (the sync flow's link).
    std::function<void()> replaced;
    // The line's text or button changed: the window lays it out and repaints.
    std::function<void()> changed;
    // A timed flash ended by itself: the window lays out and tells the page.
    std::function<void()> expired;
  };

  CorvalenFlashLine(CorvalenEditorClock& clock, CorvalenEditorScheduler& scheduler, Window window);

  // The controls, placed by the window's layout (componentIDs "flash" and "flash-copy").
  juce::Label label;
  juce::TextButton actionButton;
  // Their fonts and looks, once the window's fonts are ready.
  void makeControls();

  // A new flash: a new revision, no action; timed (and every error) for 5 s; an error's page
  // headline is `summary` ("Something went wrong." when empty).
  void show(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary);
  // The severity, and with it the colour, changed in place (no new flash).
  void showSeverity(CorvalenSeverity severity);
  // The page holds a timed flash open (pointer over it) or lets it go; whether accepted.
  bool setPaused(uint64_t revision, bool paused);
  // The flash stays until replaced: no duration, pause or expiry.
  void keep();
  // The text changed in place (no new flash), as a warning, kept until replaced.
  void showInPlace(const juce::String& text);
  // The running upload's Cancel as the action.
  void offerCancel(const juce::String& tooltip, bool enabled);
  // "Remote project created" with its link (shortened) and Copy, for 7.5 s.
  void showProjectLink(const juce::String& url);
  // The action's Copy: the link goes to `clipboard` and the line says so; nothing without a link.
  void copyLinkTo(CorvalenClipboard& clipboard);
  // The link Copy would copy is no longer the one to copy.
  void forgetCopyText() { copyText = {}; }
  // The current flash is over though its text stays (a transfer stage replaced an error): its
  // expiry and the page's pause no longer apply to what shows.
  void retire() { ++currentRevision; }

  juce::String text() const { return label.getText(); }
  uint64_t revision() const { return currentRevision; }
  Action action() const { return static_cast<Action>(currentAction); }
  const juce::String& linkToCopy() const { return copyText; }
  CorvalenSeverity severity() const { return currentSeverity; }
  const juce::String& summary() const { return headline; }
  int durationMs() const { return duration; }
  int64_t expiresAtMs() const { return expiresAt; }
  bool paused() const { return isPaused; }
  int pausedRemainingMs() const { return pausedRemaining; }

 private:
  friend class pelmo_testing::EditorProbe;

  void scheduleExpiry(int delayMs);
  void expire();

  CorvalenEditorClock& clock;
  CorvalenEditorScheduler& scheduler;
  Window window;
  uint64_t currentRevision = 0;
  int currentAction = noAction;  // an Action
  juce::String copyText;
  CorvalenSeverity currentSeverity = CorvalenSeverity::neutral;
  juce::String headline;
  int duration = 0;
  int64_t expiresAt = 0;
  bool isPaused = false;
  int pausedRemaining = 0;

  JUCE_DECLARE_WEAK_REFERENCEABLE(CorvalenFlashLine)
  JUCE_DECLARE_NON_COPYABLE(CorvalenFlashLine)
};
