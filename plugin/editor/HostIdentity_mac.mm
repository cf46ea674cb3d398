// The host's identity on macOS: the running application, which the restart script finds again by
// its process id and recognises by its bundle and launch date. A host that is not an application
// bundle (a command-line host, a plug-in scanner) cannot be reopened with "open -a".
#include "plugin/editor/HostIdentity.h"

#import <AppKit/AppKit.h>

std::optional<CorvalenHostIdentity> corvalenThisHostIdentity() {
  @autoreleasepool {
    NSRunningApplication* application = [NSRunningApplication currentApplication];
    if (application == nil) return std::nullopt;
    NSURL* bundle = application.bundleURL;
    NSDate* launched = application.launchDate;
    if (bundle == nil || launched == nil || !bundle.isFileURL ||
        ![bundle.pathExtension isEqualToString:@"app"] || bundle.path == nil) {
      return std::nullopt;
    }
    CorvalenHostIdentity identity;
    identity.processId = static_cast<int>(application.processIdentifier);
    identity.applicationPath = juce::String::fromUTF8(bundle.path.UTF8String);
    identity.launchTimeSeconds = launched.timeIntervalSince1970;
    return identity;
  }
}
