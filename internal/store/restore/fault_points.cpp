/*
 * Holds the process's one fault hook behind a mutex; a point copies the hook out and calls it
 * unlocked, so points reached on several threads can run it at once.
 */
#include "internal/store/restore/fault_points.h"

#ifdef TAMSEL_FAULT_POINTS

#include <mutex>
#include <utility>

namespace store {

namespace {
std::mutex hookMu;
RestoreFaultHook& hookSlot() {
  static RestoreFaultHook hook;
  return hook;
}
}  // namespace

void setRestoreFaultHook(RestoreFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  hookSlot() = std::move(hook);
}

base::Error restoreFaultPoint(std::string_view point) {
  RestoreFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    if (!hookSlot()) return {};
    hook = hookSlot();
  }
  return hook(point);
}

}  // namespace store

#endif
