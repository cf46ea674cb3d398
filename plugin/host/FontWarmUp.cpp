#include "plugin/host/FontWarmUp.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "plugin/runtime/HostShutdown.h"

namespace {

struct WarmUp {
  std::mutex mutex;
  std::thread thread;
  bool started = false;
  std::atomic<bool> ended{false};
};

// Created on first use and never destroyed: the shutdown registry may join it during static
// destruction.
WarmUp& warmUp() {
  static auto* instance = new WarmUp();
  return *instance;
}

}  // namespace

void corvalenStartFontWarmUp() {
  auto& w = warmUp();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.started) return;
    w.started = true;
    w.thread = std::thread([&w] {
      // The list of the system's fonts (every file opened once), then the default sans-serif
      // face's lookup, which JUCE keeps for the process.
      (void)juce::Font::findAllTypefaceNames();
      (void)juce::Font::getDefaultTypefaceForFont(juce::Font());
      w.ended = true;
    });
  }
  // A host that ends or releases the module first waits for it: no thread of the module may
  // outlive that.
  corvalenOnHostWillTerminate([] { corvalenAwaitFontWarmUp(); });
}

bool corvalenFontWarmUpEnded() { return warmUp().ended.load(); }

void corvalenAwaitFontWarmUp() {
  auto& w = warmUp();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.thread.joinable()) w.thread.join();
}
