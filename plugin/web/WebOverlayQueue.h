// The window's menus and dialogs as web overlays: one is active (the page shows it), the others
// wait first in, first out. Each is stamped when presented with an id and the project it was
// opened for; an answer (or the next publication) that finds the project changed answers it with
// 0 instead. Callbacks run at most once, later, on the message thread, and never once the owner
// has started to go away.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <functional>

#include "plugin/runtime/SameFolder.h"

namespace pelmo {

using WebOverlayCallback = std::function<void(int result, const juce::var& fields)>;

struct PendingWebOverlay {
  PendingWebOverlay() = default;
  PendingWebOverlay(juce::var specIn, WebOverlayCallback callbackIn)
      : spec(std::move(specIn)), callback(std::move(callbackIn)) {}
  PendingWebOverlay(PendingWebOverlay&&) = default;
  PendingWebOverlay& operator=(PendingWebOverlay&&) = default;
  PendingWebOverlay(const PendingWebOverlay&) = delete;
  PendingWebOverlay& operator=(const PendingWebOverlay&) = delete;
  // The callback goes before the spec, without being called.
  ~PendingWebOverlay() { callback = nullptr; }

  juce::var spec;
  WebOverlayCallback callback;
};

class WebOverlayQueue {
 public:
  // What the queue needs of the editor: the project it is bound to now, and the publication of
  // the web state (which must call invalidateStale() first).
  struct Context {
    std::function<juce::String()> projectFolder;
    std::function<std::int64_t()> projectGeneration;
    std::function<void()> publish;
  };

  explicit WebOverlayQueue(Context context);

  // Stamps id, projectRoot and projectGeneration into `spec` (an object) and makes it active
  // (publishing) or queues it. The callback never runs inside this call.
  void present(juce::var spec, WebOverlayCallback callback);
  // Whether the active overlay belongs to the current project; false when none is active.
  bool contextIsCurrent() const;
  // Answers stale active overlays with 0 and promotes waiting ones; publishes nothing.
  void invalidateStale();
  // The page's answer {id, result, fields}: ignored unless it names the active overlay and an
  // enabled item or button (or is 0); otherwise delivered, the next overlay promoted and the state
  // published.
  void answer(const juce::var& id, const juce::var& result, const juce::var& fields);
  // Drops the overlay with this id, active or waiting, without calling its callback (a prompt
  // that was resolved another way); publishes when the page was showing it.
  void withdraw(int id);

  bool isActive() const { return active.spec.isObject(); }
  // The active overlay's object, void when none: the web state's `overlay`.
  const juce::var& activeSpec() const { return active.spec; }
  std::size_t waitingCount() const { return waiting.size(); }
  int lastId() const { return lastOverlayId; }

  // The owner's first step of going away: no callback of an overlay pending now will ever run.
  void forgetCallbacks();

 private:
  void promote();

  Context context;
  PendingWebOverlay active;
  std::deque<PendingWebOverlay> waiting;
  int lastOverlayId = 0;
  bool forgotten = false;
};

}  // namespace pelmo
