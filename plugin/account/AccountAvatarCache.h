// The account picture for one avatar URL at a time: in memory for every editor window of the
// process, and in the per-user file "account-avatar.json" (a PNG of at most 256 by 256 pixels in
// base64, scoped by the service origin and the URL) so that a new window shows it without the
// network. A missing picture is fetched through the caller's loader on the cache's work queue.
// Every operation runs on the message thread; loads run on the pool and come back as completions.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/account/AccountWorkQueue.h"

// PELMO_APP_URL trimmed, the built-in origin when it is unset or blank, without trailing "/".
// Read anew at every use; the account files are valid only for the origin they were written for.
juce::String avatarAppURL();

// 24 to 1 MiB of bytes with the PNG signature and an IHDR of 1 to 256 pixels each way.
bool boundedPNG(const void* data, size_t size);

class CorvalenAccountAvatarCache : public std::enable_shared_from_this<CorvalenAccountAvatarCache>,
                                   private juce::Timer {
 public:
  using Callback = std::function<void(juce::Image)>;
  using Loader = std::function<juce::Image()>;
  using Clock = std::function<uint32_t()>;

  // `clock` is the millisecond counter (juce::Time::getMillisecondCounter unless a test moves it).
  explicit CorvalenAccountAvatarCache(juce::File avatarFile, Clock clock = {});
  ~CorvalenAccountAvatarCache() override;

  // Switches to `url` (trimmed) and loads its picture from the cache file when the file holds it.
  void select(const juce::String& url);
  // Answers at once when the picture is known, the URL is empty, the cache is shut down or the
  // last load of the URL failed less than 10 s ago; otherwise loads it (one load per URL at a
  // time) and answers every waiting callback with the result.
  void request(const juce::String& url, Loader loader, Callback callback);
  const juce::Image& image() const { return currentImage; }
  // Forgets the URL, the picture and the waiting callbacks, and deletes the cache file.
  void clear();
  void shutdown(int budgetMs);
  // After a shutdown: accept loads again.
  void rearm();
  bool isShutDown() const { return shutDown; }
  // No load runs and no completion waits: nothing more will answer (for tests).
  bool idle() const { return workQueue.idle(); }
  // Module unload: no pool thread may outlive the module.
  void endThreads(double deadlineMs) { workQueue.endThreads(deadlineMs); }

 private:
  void timerCallback() override;
  void loadFromFile(const juce::String& wanted);
  void finish(juce::Image picture, const juce::String& pngText);
  void writeFile(const juce::String& pngText) const;

  juce::File avatarFile;
  Clock clock;
  juce::String url;
  juce::Image currentImage;
  std::vector<Callback> waiters;
  uint64_t generation = 0;
  uint32_t failedAtMs = 0;
  bool busy = false;
  bool failed = false;
  bool shutDown = false;
  CorvalenAccountWorkQueue workQueue;
};
