// The restart script of macOS hosts: JavaScript for Automation run by /usr/bin/osascript, which
// can ask an application to quit the way the user would (so it offers to save) and open it again.
#include "plugin/editor/HostRestart.h"

#if defined(__APPLE__)

namespace {

// argv: process id, bundle path, launch time (s since 1970), seconds to wait, document.
const char* const restartScript = R"JS(
ObjC.import('AppKit');
function launched(app) { return app.launchDate.timeIntervalSince1970; }
function openApp(args) {
  try {
    const task = $.NSTask.alloc.init;
    task.launchPath = '/usr/bin/open';
    task.arguments = args;
    task.launch;
    task.waitUntilExit;
    return task.terminationStatus === 0;
  } catch (e) { return false; }
}
function run(argv) {
  if (argv.length !== 5) $.exit(10);
  const pid = Number(argv[0]), bundle = argv[1], launchTime = Number(argv[2]), wait = Number(argv[3]);
  const documentPath = argv[4];
  const app = $.NSRunningApplication.runningApplicationWithProcessIdentifier(pid);
  if (!app || app.isNil() || app.terminated || app.bundleURL.isNil() || app.launchDate.isNil()) $.exit(10);
  if (app.bundleURL.path.js !== bundle) $.exit(10);
  if (Math.abs(launched(app) - launchTime) > 0.001) $.exit(10);
  if (!app.terminate) $.exit(11);
  const deadline = Date.now() + wait * 1000;
  while (!app.terminated) {
    if (Date.now() >= deadline) $.exit(12);
    $.NSRunLoop.currentRunLoop.runUntilDate($.NSDate.dateWithTimeIntervalSinceNow(0.1));
  }
  if (documentPath.length > 0 && openApp(['-a', bundle, documentPath])) return;
  if (!openApp(['-a', bundle])) {
    try {
      $.NSApplication.sharedApplication.setActivationPolicy($.NSApplicationActivationPolicyAccessory);
      $.NSApplication.sharedApplication.activateIgnoringOtherApps(true);
      const alert = $.NSAlert.alloc.init;
      alert.messageText = 'Please reopen your DAW';
      alert.informativeText = 'Pelmo closed the DAW, but macOS could not reopen it. Open your DAW to finish applying the update.';
      alert.addButtonWithTitle('OK');
      alert.runModal;
    } catch (e) {}
    $.exit(13);
  }
}
)JS";

}  // namespace

juce::StringArray corvalenRestartInterpreter() {
  return {"/usr/bin/osascript", "-l", "JavaScript", "-e", restartScript};
}

#endif
