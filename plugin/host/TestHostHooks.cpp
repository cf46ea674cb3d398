/*
 * Exported C entry points that let a test host drive a loaded plug-in module: queue a request,
 * start an unregistered thread, redirect and stop helpers, or dump a live editor. Requests and
 * dumps are posted to the message thread, so their return value only says whether the work was
 * accepted. A dump first points the helper at the given address, then creates a session that
 * builds the processor and editor, polls on a timer, reports through the callback and deletes
 * itself.
 */
#include "plugin/host/TestHostHooks.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <memory>
#include <unistd.h>

#include "plugin/editor/EditorDump.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/host/PluginProcessor.h"

#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/HelperWorkQueue.h"

extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartRequest(const char* url, int ignoreStopMs) {
  if (url == nullptr) return 0;
  // Copied into a String because the work runs after this call returns, when the caller's buffer
  // may be gone.
  const auto target = juce::String::fromUTF8(url);
  // Loopback only: this entry never sends anything off the machine.
  if (!target.startsWith("http://127.0.0.1:")) return 0;
  // Without an existing message manager there is no message loop to run the posted work, so the
  // call refuses instead of creating one.
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr) return 0;
  juce::MessageManager::callAsync([target, ignoreStopMs] {
    CorvalenHelperWorkQueue::shared().submit(
        [target, ignoreStopMs]() -> CorvalenHelperWorkQueue::Delivery {
          int status = 0;
          fetchJSON(juce::URL(target), "GET", {}, 300000, status, false);
          // A plain sleep does not react to a stop request, so the job holds its lane for the full
          // time.
          if (ignoreStopMs > 0) juce::Thread::sleep(ignoreStopMs);
          return {};
        },
        CorvalenHelperWorkQueue::Lane::actions);
  });
  return 1;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartStrayThread(int runMs) {
  // No handle is kept: JUCE's launch creates a thread object that deletes itself when the function
  // returns.
  return juce::Thread::launch([runMs] { juce::Thread::sleep(runMs); }) ? 1 : 0;
}

namespace {

// The second field of statm is the resident size in pages: 5000 pages of 4096 bytes give 20000
// KiB. Returns 0 when the file cannot be opened or has too few fields.
int64_t residentKiB() {
  juce::FileInputStream in{juce::File("/proc/self/statm")};
  if (!in.openedOk()) return 0;
  const auto fields = juce::StringArray::fromTokens(in.readEntireStreamAsString(), " ", "");
  return fields.size() > 1 ? fields[1].getLargeIntValue() * ::sysconf(_SC_PAGESIZE) / 1024 : 0;
}

// Owns the editor for one dump and drives its ticks; deletes itself when done.
class EditorDumpSession final : private juce::Timer {
 public:
  EditorDumpSession(const juce::String& folder, int ticks, PelmoTestHostDumpWriter write, void* context)
      : ticks(ticks), write(write), context(context) {
    // Both readings are taken before the processor is built, so the reported time and memory cover
    // the processor, setting its folder and the editor.
    const auto residentBefore = residentKiB();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    processor = std::make_unique<CorvalenAudioProcessor>();
    processor->setProjectFolder(folder);
    editor.reset(dynamic_cast<CorvalenAudioProcessorEditor*>(processor->createEditor()));
    constructionMs = juce::Time::getMillisecondCounterHiRes() - started;
    constructionKiB = residentKiB() - residentBefore;
    startedMs = juce::Time::getMillisecondCounterHiRes();
    // Checks every 50 ms; the work itself is done by the editor's own timer, which needs this
    // thread free between checks.
    startTimer(50);
  }

 private:
  void timerCallback() override {
    // The editor's own 1500 ms timer drives the polls; the dump waits for its ticks and for the
    // requests of the last one to answer (at most 5 s more).
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // A helper built with the sanitizers starts slowly: the ticks count from when it answers
    // (or from 30 s on, when it never does).
    if (!countingTicks) {
      // Until the helper answers or 30 s pass, nothing is counted. After that startedMs is reset,
      // so slow startup does not use up the ticks.
      if (!editor->helperOnline && now - startedMs < 30000) return;
      countingTicks = true;
      startedMs = now;
    }
    const bool waiting = editor->healthRequestInFlight || editor->statusRequestInFlight ||
                         editor->historyRequestInFlight || editor->ideasRequestInFlight;
    const double ticksDone = ticks * static_cast<double>(CorvalenAudioProcessorEditor::timerIntervalMs);
    // With two ticks of 1500 ms the dump comes no earlier than 3100 ms, and requests still in
    // flight can delay it until 8000 ms at the latest.
    if (now - startedMs < ticksDone + 100 || (waiting && now - startedMs < ticksDone + 5000)) return;
    stopTimer();
    auto* result = new juce::DynamicObject();
    result->setProperty("constructionMs", constructionMs);
    // The cast picks one var constructor; int64_t can be a different type from juce::int64 and
    // make the call ambiguous.
    result->setProperty("constructionKiB", static_cast<juce::int64>(constructionKiB));
    result->setProperty("editor", corvalenEditorDump(*editor));
    const auto text = juce::JSON::toString(juce::var(result), false);
    // The dump is already text here. The editor goes before the processor because it refers to it.
    editor.reset();
    processor.reset();
    pelmoTestHostStopHelpers();
    // The text is a local, so the pointer is valid only during the call and the receiver must copy
    // what it keeps.
    write(text.toRawUTF8(), context);
    // Must stay last, as no member may be used after it.
    delete this;
  }

  std::unique_ptr<CorvalenAudioProcessor> processor;
  std::unique_ptr<CorvalenAudioProcessorEditor> editor;
  int ticks;
  PelmoTestHostDumpWriter write;
  void* context;
  double constructionMs = 0;
  // Signed, because resident memory can also shrink while the editor is built.
  int64_t constructionKiB = 0;
  // First the start of the wait for the helper, then the start of the tick count.
  double startedMs = 0;
  bool countingTicks = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int pelmoTestHostUseHelperAddress(const char* helperAddress) {
  if (helperAddress == nullptr) return 0;
  const auto address = juce::String::fromUTF8(helperAddress);
  // Loopback only, like every helper address of the plug-in.
  if (!address.startsWith("127.0.0.1:") || address.fromFirstOccurrenceOf(":", false, false).getIntValue() <= 0) {
    return 0;
  }
  corvalenTesting::setHelperBaseURL("http://" + address);
  auto& lifecycle = CorvalenHelperLifecycle::shared();
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  // The address is captured by value because launches happen after this call has returned.
  lifecycle.launch = [address](const juce::File& helper) { return corvalenLaunchHelper(helper, address); };
  return 1;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostStopHelpers() {
  auto& reaper = CorvalenChildReaper::shared();
  std::lock_guard<std::mutex> lock(reaper.mutex);
  int asked = 0;
  for (const auto& child : reaper.children) {
    // A reaped child's process id may already belong to another process, so it must not be
    // signalled. Only signals that were delivered are counted.
    if (!child->reaped && ::kill(child->pid, SIGTERM) == 0) ++asked;
  }
  return asked;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostEditorDump(const char* projectFolder,
                                                                              const char* helperAddress, int ticks,
                                                                              PelmoTestHostDumpWriter write,
                                                                              void* context) {
  if (projectFolder == nullptr || write == nullptr) return 0;
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  // Checked last, so a call refused for its other arguments leaves the helper address as it was.
  if (pelmoTestHostUseHelperAddress(helperAddress) != 1) return 0;
  const auto folder = juce::String::fromUTF8(projectFolder);
  juce::MessageManager::callAsync([folder, ticks, write, context] {
    // The session owns itself, and a tick count of zero or less becomes 1. The context pointer
    // must stay valid until the callback has run.
    new EditorDumpSession(folder, juce::jmax(1, ticks), write, context);
  });
  return 1;
}
