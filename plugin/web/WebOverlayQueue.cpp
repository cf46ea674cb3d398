/*
 * Keeps one active overlay and a line of waiting ones, and settles the active one by an answer, a
 * project change or a withdrawal. Each way empties the active slot and then promotes the oldest
 * waiting overlay. Callbacks run between those two steps, so they may call present themselves.
 */
#include "plugin/web/WebOverlayQueue.h"

namespace pelmo {

WebOverlayQueue::WebOverlayQueue(Context contextIn) : context(std::move(contextIn)) {}

void WebOverlayQueue::present(juce::var spec, WebOverlayCallback callback) {
  auto* object = spec.getDynamicObject();
  if (object == nullptr) return;  // every writer passes an object; anything else is not shown
  object->setProperty("id", ++lastOverlayId);
  object->setProperty("projectRoot", context.projectFolder().trim());
  object->setProperty("projectGeneration", static_cast<juce::int64>(context.projectGeneration()));
  // Overlays presented after forgetCallbacks are still shown, but their answers reach nobody.
  if (forgotten) callback = nullptr;
  if (isActive()) {
    waiting.emplace_back(std::move(spec), std::move(callback));
    return;
  }
  active = PendingWebOverlay(std::move(spec), std::move(callback));
  context.publish();
}

bool WebOverlayQueue::contextIsCurrent() const {
  if (!isActive()) return false;
  const auto stamped = active.spec.getProperty("projectRoot", {}).toString().trim();
  const auto current = context.projectFolder().trim();
  // Equal text is tested first because sameFolder is false for two empty paths, and an overlay
  // opened without a folder must still match.
  const bool folderMatches = stamped == current || sameFolder(stamped, current);
  return folderMatches && static_cast<std::int64_t>(static_cast<juce::int64>(active.spec.getProperty(
                              "projectGeneration", {}))) == context.projectGeneration();
}

void WebOverlayQueue::promote() {
  if (isActive() || waiting.empty()) return;
  active = std::move(waiting.front());
  waiting.pop_front();
}

void WebOverlayQueue::invalidateStale() {
  while (isActive() && !contextIsCurrent()) {
    // The slot is emptied before the call because the callback may present a new overlay, whose
    // publication enters this function again. The loop then goes on with whatever is active.
    auto callback = std::move(active.callback);
    active = PendingWebOverlay();
    if (callback && !forgotten) callback(0, juce::var());
    promote();
  }
}

void WebOverlayQueue::answer(const juce::var& id, const juce::var& result, const juce::var& fields) {
  if (!isActive() || static_cast<int>(id) != static_cast<int>(active.spec.getProperty("id", {}))) return;
  if (!contextIsCurrent()) {
    invalidateStale();
    context.publish();
    return;
  }
  const int chosen = static_cast<int>(result);
  // 0 needs no matching entry, so any overlay can be dismissed, even one without buttons.
  bool accepted = chosen == 0;
  if (!accepted) {
    const bool menu = active.spec.getProperty("kind", {}).toString() == "menu";
    const auto entries = active.spec.getProperty(menu ? "items" : "buttons", {});
    const juce::Identifier key(menu ? "id" : "result");
    if (const auto* list = entries.getArray()) {
      for (const auto& entry : *list) {
        const auto value = entry.getProperty(key, {});
        if (value.isVoid() || static_cast<int>(value) != chosen) continue;
        const auto* object = entry.getDynamicObject();
        // Entries without an "enabled" property, such as dialog buttons, count as enabled.
        const bool disabled = object != nullptr && object->hasProperty("enabled") &&
                              !static_cast<bool>(object->getProperty("enabled"));
        if (!disabled) accepted = true;
      }
    }
  }
  // A refused answer leaves the overlay active, so the page can answer again.
  if (!accepted) return;
  auto callback = std::move(active.callback);
  active = PendingWebOverlay();
  if (callback && !forgotten) callback(chosen, fields);
  // Does nothing if the callback has just presented an overlay: that one is already active and
  // stays ahead of those waiting.
  promote();
  context.publish();
}

void WebOverlayQueue::withdraw(int id) {
  if (isActive() && static_cast<int>(active.spec.getProperty("id", {})) == id) {
    active = PendingWebOverlay();
    promote();
    context.publish();
    return;
  }
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (static_cast<int>(it->spec.getProperty("id", {})) == id) {
      waiting.erase(it);
      return;
    }
  }
}

void WebOverlayQueue::forgetCallbacks() {
  forgotten = true;
  active.callback = nullptr;
  for (auto& overlay : waiting) overlay.callback = nullptr;
}

}  // namespace pelmo
