/*
 * Connects the editor's service interfaces to the real system: JUCE's clock, timer, file chooser
 * and clipboard, the host process, and process spawning. The adapters are thin and hold no state
 * between calls, except that an open folder dialog owns its chooser. The set is assembled in one
 * function, which hands out the adapters as shared pointers and reaches the process-wide queue and
 * poller through functions.
 */
#include "plugin/editor/EditorServices.h"

#include "internal/base/support_paths.h"
#include "plugin/editor/DialogKeyboard.h"
#include "plugin/editor/HostIdentity.h"
#include "plugin/editor/HostWindowClose.h"
#include "plugin/helper/HelperPoller.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/helper/HelperWorkQueue.h"

namespace {

class SystemClock final : public CorvalenEditorClock {
 public:
  // Wall-clock time since 1970, not a monotonic counter: it can jump forwards or back when the
  // system time is changed.
  int64_t nowMs() const override { return juce::Time::currentTimeMillis(); }
};

class TimerScheduler final : public CorvalenEditorScheduler {
 public:
  void callAfterDelay(int delayMs, std::function<void()> callback) override {
    // A delay of 0 or less becomes 1 ms, so the callback comes later from the message loop and not
    // inside this call. A started delay cannot be cancelled, so the callback must itself check
    // that what it uses still exists.
    juce::Timer::callAfterDelay(juce::jmax(1, delayMs), std::move(callback));
  }
};

class JuceFolderDialog final : public CorvalenFolderDialog {
 public:
  JuceFolderDialog(const juce::String& title, const juce::File& initial, const juce::String& pattern)
      : chooser(title, initial, pattern) {}
  // Declared first, so it outlives the chooser and the boxes it opens.
  CorvalenDialogKeyboard keyboard;
  juce::FileChooser chooser;
};

class JuceFolderChooser final : public CorvalenFolderChooser {
 public:
  std::unique_ptr<CorvalenFolderDialog> open(const juce::String& title, const juce::File& initial,
                                             const juce::String& pattern, int flags,
                                             std::function<void(const juce::File&)> result) override {
    auto dialog = std::make_unique<JuceFolderDialog>(title, initial, pattern);
    // The dialog's destruction cancels it, so the callback never outlives its owner.
    dialog->chooser.launchAsync(flags, [result = std::move(result)](const juce::FileChooser& chooser) {
      if (result) result(chooser.getResult());
    });
    // The chooser is still open when this returns. The caller has to keep the dialog for as long
    // as it wants an answer, since dropping the pointer closes it.
    return dialog;
  }
};

class SystemClipboard final : public CorvalenClipboard {
 public:
  void copyText(const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard(text); }
  juce::String text() override { return juce::SystemClipboard::getTextFromClipboard(); }
};

// Overrides the window methods too, because the interface's defaults report no closable window and
// do nothing when asked to close them.
class ThisHostProcess final : public CorvalenHostProcess {
 public:
  const CorvalenHostDocuments& documents() const override { return corvalenPlatformHostDocuments(); }
  std::optional<CorvalenHostIdentity> identity() const override { return corvalenThisHostIdentity(); }
  int windowsThatCanClose() const override { return corvalenHostWindowsThatCanClose(); }
  void askWindowsToClose() const override { corvalenAskHostWindowsToClose(); }
};

class PosixSpawner final : public CorvalenProcessSpawner {
 public:
  CorvalenSpawnOutcome spawn(const juce::StringArray& arguments) override {
    // Nothing here waits for the child, so its exit status must be collected by the caller; until
    // then an ended child remains as a zombie.
    return corvalenSpawnUnreaped(arguments);
  }
};

}  // namespace

juce::File corvalenPerUserFile(const juce::String& name) {
  // Decoded explicitly as UTF-8, so that a user folder with non-ASCII letters gives the right
  // path.
  return juce::File(juce::String::fromUTF8(base::pelmoSupportFilePath(name.toStdString()).c_str()));
}

CorvalenEditorServices corvalenPlatformEditorServices() {
  CorvalenEditorServices services;
  services.clock = std::make_shared<SystemClock>();
  services.scheduler = std::make_shared<TimerScheduler>();
  services.folderChooser = std::make_shared<JuceFolderChooser>();
  services.clipboard = std::make_shared<SystemClipboard>();
  services.host = std::make_shared<ThisHostProcess>();
  services.spawner = std::make_shared<PosixSpawner>();
  // The shared queue is looked up when the function is called, not while the services are
  // assembled. The written return type keeps it a reference; a deduced one would be a copy.
  services.workQueue = []() -> CorvalenHelperWorkQueue& { return CorvalenHelperWorkQueue::shared(); };
  services.poller = []() -> CorvalenHelperPoller& { return CorvalenHelperPoller::shared(); };
  services.perUserFile = corvalenPerUserFile;
  return services;
}
