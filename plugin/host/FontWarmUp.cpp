#include "plugin/host/FontWarmUp.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct WarmUp {
  std::mutex mutex;
  std::thread thread;
  bool started = false;
  std::atomic<bool> ended{false};
};

// Created on first use and never destroyed: the module's objects may wait for it during their
// own destruction.
WarmUp& warmUp() {
  static auto* instance = new WarmUp();
  return *instance;
}

void joinWarmUp(WarmUp& w) {
  if (w.thread.joinable()) w.thread.join();
}

// JUCE deletes its list of fonts with its other objects when the host releases the module (a
// scanning host does so right after its first instance): the list is then made again for the
// next instance, which this object, deleted with them, allows.
class WarmUpReset final : public juce::DeletedAtShutdown {
 public:
  ~WarmUpReset() override {
    auto& w = warmUp();
    std::lock_guard<std::mutex> lock(w.mutex);
    joinWarmUp(w);
    w.started = false;
    w.ended = false;
  }
};

}  // namespace

void corvalenStartFontWarmUp() {
  auto& w = warmUp();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.started) return;
  w.started = true;
  new WarmUpReset();
  w.thread = std::thread([&w] {
    // The list of the system's fonts (every file opened once), then the default sans-serif
    // face's lookup, which JUCE keeps for the process.
    (void)juce::Font::findAllTypefaceNames();
    (void)juce::Font::getDefaultTypefaceForFont(juce::Font());
    w.ended = true;
  });
}

bool corvalenFontWarmUpEnded() { return warmUp().ended.load(); }

void corvalenAwaitFontWarmUp() {
  auto& w = warmUp();
  std::lock_guard<std::mutex> lock(w.mutex);
  joinWarmUp(w);
}
