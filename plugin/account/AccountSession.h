// The plug-in's one view of the user's account, shared by every editor window of the process.
// Its first answer comes from the display file "account-display.json" that the helper writes
// (so a remembered identity or a definitive state shows before the helper answers); then the
// helper's account routes (status, browser sign-in start and poll, sign-out) are asked one at a
// time on the session's own pool. Results are published to listeners on the message thread.
// Every operation below runs on the message thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "plugin/account/AccountAvatarCache.h"
#include "plugin/account/AccountWorkQueue.h"
#include "plugin/helper/HelperResult.h"

// The result a display-file text gives: a definitive state, "remembered" with an identity, or
// "checking" for anything else (missing, another schema or origin, another state).
CorvalenHelperResult displayState(const juce::String& text);

class CorvalenAccountSession : public std::enable_shared_from_this<CorvalenAccountSession>, private juce::Timer {
 public:
  using Callback = std::function<void(const CorvalenHelperResult&)>;
  using Work = std::function<CorvalenHelperResult()>;
  using Clock = std::function<uint32_t()>;

  // Created on first use, kept until the process ends, stopped by the host-shutdown registry.
  static std::shared_ptr<CorvalenAccountSession> shared();

  // `clock` is the millisecond counter (juce::Time::getMillisecondCounter unless a test moves
  // it). An empty display path disables the display file and the avatar file.
  explicit CorvalenAccountSession(juce::File displayFile, Clock clock = {});
  ~CorvalenAccountSession() override;

  // Applies the display file and the remembered rule, then gives the current result.
  const CorvalenHelperResult& snapshot();
  // Asks the status (or polls a running browser sign-in) unless a request runs, a sign-out
  // runs, or the last request started less than 3 s ago.
  void refresh(bool force = false);
  // Both return whether they started; the callback runs once with the finished result unless
  // a newer request or the host's shutdown supersedes it.
  bool signIn(Callback callback, const juce::String& daw = {});
  bool signOut(Callback callback);
  void request(Work work, Callback callback);
  void publish(CorvalenHelperResult result);
  void readDisplay();
  juce::String displayContents(bool force);

  uint64_t addListener(Callback callback);
  void removeListener(uint64_t id);

  const std::shared_ptr<CorvalenAccountAvatarCache>& avatarCache() const { return avatar; }
  // Host shutdown: stops the timer, drops listeners and late results, stops both pools within
  // 2000 ms together. `endThreads` (a module unload) also ends the pools' threads.
  void shutdown(bool endThreads);
  // Revives a session after shutdown, as if freshly created.
  void rearm();
  bool isTerminated() const { return terminated; }
  bool isRequestInFlight() const { return requestInFlight; }
  // No request's job runs and no completion waits: nothing more will answer (for tests).
  bool idle() const { return workQueue.idle(); }

 private:
  void timerCallback() override;
  void finish(CorvalenHelperResult result, uint64_t generation, const juce::String& displayTextAtStart,
              const Callback& callback);

  juce::File displayFile;
  Clock clock;
  std::shared_ptr<CorvalenAccountAvatarCache> avatar;
  juce::String appliedDisplayText;
  juce::String cachedDisplayText;
  uint64_t displayModifiedMs = 0;
  uint64_t displaySize = ~uint64_t(0);
  uint64_t displayInode = 0;
  uint32_t displayReadAtMs = 0;
  bool displayCacheValid = false;
  CorvalenHelperResult current;
  std::map<uint64_t, Callback> listeners;
  uint64_t nextListenerId = 0;
  uint64_t requestGeneration = 0;
  uint32_t requestStartedMs = 0;
  uint32_t lastConnectedMs = 0;
  bool requestInFlight = false;
  bool terminated = false;
  CorvalenAccountWorkQueue workQueue;
};
