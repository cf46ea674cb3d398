// The host application's "will terminate" announcement on macOS: AppKit posts
// NSApplicationWillTerminateNotification on the main thread while the host's threads still run
// normally. With a nil queue the observer's block runs synchronously there, so every stop
// callback has finished before AppKit lets the application exit.
#include "plugin/runtime/HostShutdown.h"

#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>

#include <memory>
#include <mutex>
#include <utility>

namespace {

class AppKitTerminateNotifier final : public CorvalenHostTerminateNotifier {
 public:
  void install(std::function<void()> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (observer_ != nil) return;
    @autoreleasepool {
      // The block keeps its own copy of the callback, so removing the observer while a
      // notification is being delivered on another path leaves nothing dangling.
      auto shared = std::make_shared<std::function<void()>>(std::move(callback));
      id observer = [[NSNotificationCenter defaultCenter]
          addObserverForName:NSApplicationWillTerminateNotification
                      object:nil
                       queue:nil
                  usingBlock:^(NSNotification*) {
                    if (*shared) (*shared)();
                  }];
#if !__has_feature(objc_arc)
      [observer retain];
#endif
      observer_ = observer;
    }
  }

  void remove() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (observer_ == nil) return;
    @autoreleasepool {
      [[NSNotificationCenter defaultCenter] removeObserver:observer_];
#if !__has_feature(objc_arc)
      [observer_ release];
#endif
      observer_ = nil;
    }
  }

 private:
  std::mutex mutex_;
  id observer_ = nil;
};

}  // namespace

CorvalenHostTerminateNotifier& corvalenPlatformHostTerminateNotifier() {
  static auto* platform = new AppKitTerminateNotifier();
  return *platform;
}
