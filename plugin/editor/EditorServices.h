// What the editor needs from the system, one seam per concern: the clock and the one-shot
// scheduler that every time rule reads, the folder chooser, the clipboard, the host's documents
// and identity, and starting the DAW restart script. `corvalenPlatformEditorServices()` gives
// the sides that work on this machine; tests give fakes, so every rule that depends on time or
// on the host runs without a window, a host or a real clock.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "plugin/helper/HelperProcess.h"
#include "plugin/host/HostProjectDetection.h"
#include "plugin/runtime/Clipboard.h"
#include "plugin/runtime/Clock.h"

class CorvalenHelperWorkQueue;
class CorvalenHelperPoller;

// An open folder dialog; destroying it closes the dialog without calling its callback.
class CorvalenFolderDialog {
 public:
  virtual ~CorvalenFolderDialog() = default;
};

class CorvalenFolderChooser {
 public:
  virtual ~CorvalenFolderChooser() = default;
  // Opens a dialog with juce::FileBrowserComponent's flags; `result` gets the chosen file, or a
  // default juce::File when the user cancelled, on the message thread.
  virtual std::unique_ptr<CorvalenFolderDialog> open(const juce::String& title, const juce::File& initial,
                                                     const juce::String& pattern, int flags,
                                                     std::function<void(const juce::File&)> result) = 0;
};

// Who the host is, as the restart script checks it before it asks the host to quit: its process
// id, the application (a bundle ending in ".app" on macOS, the executable on Linux) and when it
// was started, in seconds since 1970.
struct CorvalenHostIdentity {
  int processId = 0;
  juce::String applicationPath;
  double launchTimeSeconds = 0;
};

class CorvalenHostProcess {
 public:
  virtual ~CorvalenHostProcess() = default;
  virtual const CorvalenHostDocuments& documents() const = 0;
  // None when the host cannot be restarted automatically.
  virtual std::optional<CorvalenHostIdentity> identity() const = 0;
  // The host's windows that can be asked to close, as the producer closing them would (the DAW
  // then asks to save), and asking them. A host without such a window is sent a signal instead.
  virtual int windowsThatCanClose() const { return 0; }
  virtual void askWindowsToClose() const {}
};

class CorvalenProcessSpawner {
 public:
  virtual ~CorvalenProcessSpawner() = default;
  // Starts arguments[0] with the whole array as its argument vector, standard streams on
  // /dev/null and no other inherited descriptor. The caller reaps the child.
  virtual CorvalenSpawnOutcome spawn(const juce::StringArray& arguments) = 0;
};

struct CorvalenEditorServices {
  std::shared_ptr<CorvalenEditorClock> clock;
  std::shared_ptr<CorvalenEditorScheduler> scheduler;
  std::shared_ptr<CorvalenFolderChooser> folderChooser;
  std::shared_ptr<CorvalenClipboard> clipboard;
  std::shared_ptr<CorvalenHostProcess> host;
  std::shared_ptr<CorvalenProcessSpawner> spawner;
  // The helper calls: the process's work queue and poll coalescer unless a test gives its own.
  std::function<CorvalenHelperWorkQueue&()> workQueue;
  std::function<CorvalenHelperPoller&()> poller;
  // Where the open-project handoff file and the preferences file live.
  std::function<juce::File(const juce::String& name)> perUserFile;
};

// The sides of this machine: the system clock, juce::Timer::callAfterDelay, juce::FileChooser,
// juce::SystemClipboard, the host process itself, posix_spawn, the shared queue and poller and
// the per-user folder "Pelmo".
CorvalenEditorServices corvalenPlatformEditorServices();

// The per-user folder's file `name` (the folder "Pelmo" of the user's application support
// folder; on Linux under $XDG_CONFIG_HOME).
juce::File corvalenPerUserFile(const juce::String& name);
