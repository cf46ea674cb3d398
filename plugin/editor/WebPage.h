// The page that fills the window: the browser that shows it, the bridge it talks over, when the
// web state goes to it, the actions it sends back that are its own (readiness, typing, the
// flash's pause, the clipboard, what it drew) and the menus and dialogs it shows as overlays.
// The page is told the whole state once as initial data and then, after it says it is ready,
// every time the state changes (checked every 100 ms after anything may have changed it), and
// never while the browser is hidden. What the state holds and what a click on a control does are
// the window's (`Window`). Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "plugin/editor/FlashLine.h"
#include "plugin/runtime/Clipboard.h"
#include "plugin/web/WebBrowserComponent.h"
#include "plugin/web/WebOverlayQueue.h"

namespace pelmo_testing {
class EditorProbe;
}

class CorvalenWebPage {
 public:
  // What the page asks of the window.
  struct Window {
    // The web state as the window is now.
    std::function<juce::var()> state;
    // The note the page typed, for the note field (which ignores it while disabled).
    std::function<void(const juce::String& note)> takeNote;
    // An action on the window's controls (an idea, a row, back, a click); false when it was
    // dropped for a state that has since changed.
    std::function<bool(const juce::String& name, const juce::var& action)> controlAction;
    // The account's picture, which the state carries encoded.
    std::function<juce::Image()> avatar;
    // The folder and generation the overlays are stamped with.
    std::function<juce::String()> projectFolder;
    std::function<int64_t()> generation;
  };

  CorvalenWebPage(CorvalenFlashLine& flash, CorvalenClipboard& clipboard, Window window);

  // Makes the browser with the state as it is (the window then shows it and sizes it).
  void open();
  // Starts loading the page and the 100 ms loop; the view itself comes once the window is on
  // screen.
  void load();
  // Before the window's controls go: the last typed note is taken, no overlay answer runs any
  // more and the browser (and with it the bridge and the page-load hook) goes.
  void close();

  // Sends the web state as "pelmoState" when the page is ready, the browser showing and the text
  // changed; drops stale overlays on every call.
  void publish();
  // Marks the web state as possibly changed without building it: the 100 ms loop sends it.
  void markChanged();
  // One action of the page ({action, ...}); anything it does not accept is ignored.
  void dispatch(const juce::var& action);
  // Takes the last note the page sent, when one waits.
  void applyPendingNote();
  // The account's picture as a data URL for the state, encoded again only for a new picture.
  void updateAvatar();
  const juce::String& avatarDataUrl() const { return avatarUrl; }
  // States sent that the page has not said it drew yet.
  int statesUndrawn() const { return statesSent - statesDrawn; }
  // Clicks of the page that reached the window, taken or refused.
  int clicksReceived() const { return clicks; }

  // The browser that fills the window, once opened.
  std::unique_ptr<pelmo::WebBrowserComponent> browser;
  // The page said it is ready (since its last load).
  bool pageReady = false;
  // Something may have changed the web state since it was last built (the 100 ms loop's cue).
  bool stateChanged = true;
  // The page's menus and dialogs; the test host answers them as the page would.
  pelmo::WebOverlayQueue overlays;

 private:
  friend class pelmo_testing::EditorProbe;

  // The 100 ms loop: a timer of the page's own, so nothing of it outlives the window. It ticks
  // only while a state is due: an idle window wakes nothing, and a change wakes it.
  class Ticker final : public juce::Timer {
   public:
    explicit Ticker(CorvalenWebPage& page) : page(page) {}
    void timerCallback() override { page.publishIfChanged(); }
    void start() {
      started = true;
      startTimer(100);
    }
    // For good: a change no longer wakes it (the window closes, or a test counts publications).
    void stop() {
      started = false;
      stopTimer();
    }
    void wake() {
      if (started && !isTimerRunning()) startTimer(100);
    }

   private:
    CorvalenWebPage& page;
    bool started = false;
  };

  void publishIfChanged();
  // The page's own actions, carried out whatever overlay is shown.
  void applyPageAction(const juce::String& name, const juce::var& action);
  // The browser is on screen (or a test without a display says it would be).
  bool showing() const;
  // The text a state is compared by: all of it but the list's rows, which its revision stands for,
  // and the note, compared on its own (the page may already hold it).
  static juce::String comparisonText(const juce::var& state);

  CorvalenFlashLine& flash;
  CorvalenClipboard& clipboard;
  Window window;
  Ticker ticker{*this};
  int statePublications = 0;  // calls of publish
  int statesBuilt = 0;        // states built to compare with the last one sent
  int statesSent = 0;         // states that went to the page, each carrying its count as "sequence"
  int statesDrawn = 0;        // the last sequence the page said it has drawn
  int clicks = 0;             // click actions that reached the window from its page
  juce::String lastStateText;  // the comparison text of the last state sent
  juce::String lastStateNote;  // and its note
  // The note the page sent last, the one not yet taken as the snapshot note, and whether the page
  // sent one since the loop's last tick.
  juce::String pageNote;
  std::optional<juce::String> pendingNote;
  bool pageTyping = false;
  bool showingForTests = false;
  juce::Image avatarImage;
  juce::String avatarUrl;

  JUCE_DECLARE_NON_COPYABLE(CorvalenWebPage)
};
