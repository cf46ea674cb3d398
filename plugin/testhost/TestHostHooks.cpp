/*
 * Exports C entry points through which a test host drives the real editor and helper inside the
 * loaded module. Work that touches the editor is posted to JUCE's message thread, so a return of 1
 * there means only that the work was queued; a result comes later through the `write` callback
 * with the caller's `context`. Two kinds of sessions build an editor of their own, let its polls
 * run, collect JSON and delete themselves, while the probing and answering entries act on windows
 * already open on the desktop. The helper address is process-wide state and has to be set before
 * an editor or a helper starts. Strings are copied or parsed before posting, since the caller's
 * buffers need not outlive the call.
 */
#include "plugin/testhost/TestHostHooks.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <memory>
#include <unistd.h>

#include "plugin/editor/EditorDump.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/host/FontWarmUp.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/HostShutdown.h"
#include "plugin/web/WebBrowserComponent.h"

#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/HelperWorkQueue.h"

// Puts a GET on the helper work queue's `actions` lane and drops its outcome: the job exists to
// occupy the lane. With `ignoreStopMs` of 2000 the job stays busy for two more seconds after the
// fetch returned, whether the fetch answered, failed or was cut short.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartRequest(const char* url, int ignoreStopMs) {
  if (url == nullptr) return 0;
  const auto target = juce::String::fromUTF8(url);
  // Loopback only: this entry never sends anything off the machine.
  if (!target.startsWith("http://127.0.0.1:")) return 0;
  // Asking without creating matters: a message manager made here would take the calling thread for
  // the message thread.
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr) return 0;
  juce::MessageManager::callAsync([target, ignoreStopMs] {
    CorvalenHelperWorkQueue::shared().submit(
        [target, ignoreStopMs]() -> CorvalenHelperWorkQueue::Delivery {
          int status = 0;
          fetchJSON(juce::URL(target), "GET", {}, 300000, status, false);
          // The static sleep does not look at a request to exit, which is what makes this job
          // overstay a stop.
          if (ignoreStopMs > 0) juce::Thread::sleep(ignoreStopMs);
          // An empty delivery: neither the body nor `status` is handed to anyone.
          return {};
        },
        CorvalenHelperWorkQueue::Lane::actions);
  });
  return 1;
}

// Does not wait for the warm-up, so a caller that needs it ended asks repeatedly until this gives
// 1.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostFontsListed() {
  return corvalenFontWarmUpEnded() ? 1 : 0;
}

// The launched thread has no owner here that could stop or join it; it ends by itself once `runMs`
// has passed. A return of 0 means the thread could not be started.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartStrayThread(int runMs) {
  return juce::Thread::launch([runMs] { juce::Thread::sleep(runMs); }) ? 1 : 0;
}

namespace {

// Resident memory of the whole process, so a difference of two readings also contains what other
// threads allocated or gave back in between, and it can be negative. An unreadable file gives 0.
int64_t residentKiB() {
  juce::FileInputStream in{juce::File("/proc/self/statm")};
  if (!in.openedOk()) return 0;
  const auto fields = juce::StringArray::fromTokens(in.readEntireStreamAsString(), " ", "");
  // The second field of statm is the resident size in pages. With 4096-byte pages, 2560 pages
  // become 2560 * 4096 / 1024 = 10240 KiB; multiplying first keeps the division from losing
  // anything.
  return fields.size() > 1 ? fields[1].getLargeIntValue() * ::sysconf(_SC_PAGESIZE) / 1024 : 0;
}

// Searches depth first, the component itself before its children, because a host may nest the
// editor inside a window of its own. It stops at the first match, so one call finds at most one
// editor in a component's tree.
CorvalenAudioProcessorEditor* findOpenEditor(juce::Component& component) {
  if (auto* editor = dynamic_cast<CorvalenAudioProcessorEditor*>(&component)) return editor;
  for (auto* child : component.getChildren())
    if (auto* editor = findOpenEditor(*child)) return editor;
  return nullptr;
}

// The first plug-in window open on the desktop, or nullptr.
CorvalenAudioProcessorEditor* firstOpenEditor() {
  // Must run on the message thread, as the desktop and its components belong to it. With several
  // windows open, their order in the desktop's list decides which one the entry points below talk
  // to.
  auto& desktop = juce::Desktop::getInstance();
  for (int i = 0; i < desktop.getNumComponents(); ++i)
    if (auto* editor = findOpenEditor(*desktop.getComponent(i))) return editor;
  return nullptr;
}

// Answers every dialog with one folder, on the message thread after the caller has stored the
// dialog (as a native chooser answers later).
class AnsweringFolderChooser final : public CorvalenFolderChooser {
 public:
  // An empty `folder` is passed on as it is: the callback then gets an empty file instead of a
  // chosen folder.
  explicit AnsweringFolderChooser(juce::File folder) : folder(std::move(folder)) {}
  std::unique_ptr<CorvalenFolderDialog> open(const juce::String&, const juce::File&, const juce::String&, int,
                                             std::function<void(const juce::File&)> result) override {
    auto dialog = std::make_unique<Dialog>();
    // Only the lifetime of this flag is used, its value is never read. The dialog holds the one
    // strong reference, so the weak one expires exactly when the caller destroys the dialog.
    std::weak_ptr<bool> open = dialog->open;
    juce::MessageManager::callAsync([open, result = std::move(result), chosen = folder] {
      // A dialog destroyed meanwhile was cancelled without its callback.
      if (!open.expired() && result) result(chosen);
    });
    // The caller has to keep the returned dialog until the answer arrives; dropping it at once
    // would cancel the answer.
    return dialog;
  }

 private:
  struct Dialog final : CorvalenFolderDialog {
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
  };
  juce::File folder;
};

// Owns the editor for one session and drives its ticks; once they ran (and the last tick's
// requests answered), `ticksDone` takes over. A session deletes itself through `finish`.
class EditorSession : protected juce::Timer {
 public:
  // Has to be made with `new` and on the message thread, because it builds a window, starts a
  // timer and later deletes itself. The memory reading is taken outside the timed stretch on both
  // sides, so reading /proc does not count towards `constructionMs`; making the processor and
  // setting its folder does.
  EditorSession(const juce::String& folder, int ticks, PelmoTestHostDumpWriter write, void* context)
      : ticks(ticks), write(write), context(context) {
    const auto residentBefore = residentKiB();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    processor = std::make_unique<CorvalenAudioProcessor>();
    processor->setProjectFolder(folder);
    editor.reset(dynamic_cast<CorvalenAudioProcessorEditor*>(processor->createEditor()));
    constructionMs = juce::Time::getMillisecondCounterHiRes() - started;
    constructionKiB = residentKiB() - residentBefore;
    startedMs = juce::Time::getMillisecondCounterHiRes();
    startTimer(50);
  }

 protected:
  // Called again at every timer callback until it calls `finish`, so a subclass can spread its
  // work over many calls and let the message thread serve the editor in between.
  virtual void ticksDone() = 0;

  // Covers only the requests the editor's polling makes; those started by a user's action are
  // added by `EditorWebSession::busy`.
  bool requestsInFlight() const {
    return editor->healthPoll.inFlight || editor->statusPoll.inFlight || editor->snapshotHistory.inFlight ||
           editor->ideasPoll.inFlight;
  }

  void timerCallback() override {
    // From here on the 50 ms timer belongs to the subclass, and the waiting below is not evaluated
    // again.
    if (ticksCounted) {
      ticksDone();
      return;
    }
    // The editor's own 1500 ms timer drives the polls; the session waits for its ticks and for
    // the requests of the last one to answer (at most 5 s more).
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // A helper built with the sanitizers starts slowly: the ticks count from when it answers
    // (or from 30 s on, when it never does).
    if (!countingTicks) {
      if (!editor->helperStatus.online() && now - startedMs < 30000) return;
      countingTicks = true;
      // Restarting the clock drops the time the helper needed to start, so a slow start does not
      // eat into the requested ticks.
      startedMs = now;
    }
    // For two ticks of 1500 ms this is 3000: the session goes on at 3100 ms at the earliest, the
    // extra 100 leaving room for the last tick to fire and send its requests. While one of them is
    // unanswered it waits on, but from 8000 ms it goes on regardless.
    const double ticksMs = ticks * static_cast<double>(CorvalenAudioProcessorEditor::timerIntervalMs);
    if (now - startedMs < ticksMs + 100 || (requestsInFlight() && now - startedMs < ticksMs + 5000)) return;
    // Set before the call, since `ticksDone` may end in `finish`, after which this object is gone
    // and no member may be touched.
    ticksCounted = true;
    ticksDone();
  }

  // Closes the editor, stops the helper it started, hands `text` over and ends the session.
  void finish(const juce::String& text) {
    // The order matters. The timer stops first so that no callback meets a missing editor, the
    // editor goes before the processor it refers to, and the helpers are stopped before `write`,
    // so whoever receives the text finds the session already torn down. The text is valid only
    // during that call. `juce::Timer` has a virtual destructor, so the delete reaches the subclass
    // too; callers must return right after `finish`.
    stopTimer();
    editor.reset();
    processor.reset();
    pelmoTestHostStopHelpers();
    write(text.toRawUTF8(), context);
    delete this;
  }

  // Declared before `editor` so that member destruction, too, takes the editor first.
  std::unique_ptr<CorvalenAudioProcessor> processor;
  std::unique_ptr<CorvalenAudioProcessorEditor> editor;
  int ticks;
  PelmoTestHostDumpWriter write;
  void* context;
  double constructionMs = 0;
  int64_t constructionKiB = 0;
  // First the end of the construction, for the wait on the helper; then reset to the moment the
  // ticks start to count.
  double startedMs = 0;
  bool countingTicks = false;
  bool ticksCounted = false;
};

// Needs a single `ticksDone`: it takes the dump at once and finishes in the same call.
class EditorDumpSession final : public EditorSession {
 public:
  using EditorSession::EditorSession;

 private:
  void ticksDone() override {
    auto* result = new juce::DynamicObject();
    result->setProperty("constructionMs", constructionMs);
    // The cast picks a type `juce::var` has a constructor for; `int64_t` is a different integer
    // type on 64-bit Linux and would be ambiguous.
    result->setProperty("constructionKiB", static_cast<juce::int64>(constructionKiB));
    result->setProperty("editor", corvalenEditorDump(*editor));
    finish(juce::JSON::toString(juce::var(result), false));
  }
};

// The page's side of the window: the editor's web state, or the states after scripted actions.
class EditorWebSession final : public EditorSession {
 public:
  // Every entry of `actionLines` is the JSON text of one page action, run in order. With none, the
  // reply holds a single `state`; otherwise it holds `steps`, one entry for each action.
  EditorWebSession(const juce::String& folder, int ticks, juce::StringArray actionLines, PelmoTestHostDumpWriter write,
                   void* context)
      : EditorSession(folder, ticks, write, context), actions(std::move(actionLines)) {}

 private:
  // The least time an action gets before its outcome is read, so that work it starts a moment
  // later is noticed as busy.
  static constexpr double stepSettleMs = 300;
  // The most time it gets: a request that never ends costs the run this long and is then recorded
  // as it stands.
  static constexpr double stepLimitMs = 10000;

  bool busy() const {
    return requestsInFlight() || editor->saveFlow.inFlight || editor->restoreFlow.inFlight || editor->ideaFlow.running ||
           editor->updateFlow.installInFlight();
  }

  // A small state machine with at most one action pending. One call dispatches an action, a later
  // one records what came of it, and that same call then dispatches the next action or finishes.
  void ticksDone() override {
    if (!pageReady) {
      pageReady = true;
      // Sent once and before any scripted action, standing in for the announcement a real page
      // makes when it has loaded.
      editor->webPage.dispatch(juce::JSON::parse(R"({"action":"ready"})"));
      if (actions.isEmpty()) {
        auto* result = new juce::DynamicObject();
        result->setProperty("state", editor->webState());
        finish(toCompactJSON(juce::var(result)));
        return;
      }
    }
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (stepPending) {
      // An action that keeps nothing busy is recorded at the first callback from 300 ms on, one
      // whose save takes 1200 ms at the first callback after that save ended.
      if (now - stepStartedMs < stepSettleMs || (busy() && now - stepStartedMs < stepLimitMs)) return;
      auto* step = new juce::DynamicObject();
      // `next` was already advanced when the action was dispatched, so the pending one sits just
      // before it.
      step->setProperty("action", juce::JSON::parse(actions[next - 1]));
      step->setProperty("flash", editor->flashLine.text());
      step->setProperty("overlay", editor->webPage.overlays.activeSpec());
      step->setProperty("state", editor->webState());
      steps.add(juce::var(step));
      stepPending = false;
    }
    if (next >= actions.size()) {
      auto* result = new juce::DynamicObject();
      result->setProperty("steps", steps);
      finish(toCompactJSON(juce::var(result)));
      return;
    }
    editor->webPage.dispatch(juce::JSON::parse(actions[next++]));
    stepPending = true;
    stepStartedMs = now;
  }

  juce::StringArray actions;
  juce::Array<juce::var> steps;
  // Index of the action to dispatch next; while `stepPending` is set, the one before it is being
  // waited for.
  int next = 0;
  bool pageReady = false;
  bool stepPending = false;
  double stepStartedMs = 0;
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
  // Jobs on the work queue use the lifecycle under this mutex, so the launcher must not be
  // replaced without it. The lambda holds its own copy of the address, because it is called long
  // after this function returned.
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  lifecycle.launch = [address](const juce::File& helper) { return corvalenLaunchHelper(helper, address); };
  return 1;
}

// Starts the helper without opening a window and replies with `online` and the lifecycle's
// `message`. A helper that did not come up is reported the same way, with `online` false.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostStartHelper(int timeoutMs,
                                                                              PelmoTestHostDumpWriter write,
                                                                              void* context) {
  if (write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([timeoutMs, write, context] {
    // As a window does: its making sets up the desktop (which asks the system's settings tools for
    // the display's scale) and arms the stops of the process-wide objects, and its health poll
    // starts the helper through the shared lifecycle on the work queue.
    juce::Desktop::getInstance();
    armHooks();
    // The processor is a temporary, made only to ask it where the helper is; no editor is attached
    // to it.
    const auto helper = CorvalenAudioProcessor().findHelperExecutable();
    // The wait runs as a job because it can last the whole `timeoutMs`, which would freeze the
    // message thread.
    CorvalenHelperWorkQueue::shared().submit(
        [helper, timeoutMs, write, context]() -> CorvalenHelperWorkQueue::Delivery {
          auto& lifecycle = CorvalenHelperLifecycle::shared();
          const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
          CorvalenHelperResult result;
          for (;;) {
            {
              // `ensureLocked` expects the mutex to be held. It is taken anew for each attempt and
              // released before the sleep, so others can use the lifecycle between attempts.
              std::lock_guard<std::mutex> lock(lifecycle.mutex);
              result = lifecycle.ensureLocked(helper);
            }
            // Checked after an attempt, so even a `timeoutMs` of 0 gets one try. The last
            // condition lets the queue end the job early when it is being stopped.
            if (result.ok || juce::Time::getMillisecondCounterHiRes() > end || corvalenCurrentJobShouldExit()) break;
            juce::Thread::sleep(50);
          }
          auto answer = std::make_unique<juce::DynamicObject>();
          answer->setProperty("online", result.ok);
          answer->setProperty("message", result.message);
          // The text is built in the job, but `write` is called only by the delivery it returns.
          // The lambda owns the text, which keeps the pointer valid during that call.
          return [text = toCompactJSON(juce::var(answer.release())), write, context] {
            write(text.toRawUTF8(), context);
          };
        },
        CorvalenHelperWorkQueue::Lane::control);
  });
  return 1;
}

// Does its work before returning, on the caller's thread, and may take up to the deadline.
// `EditorSession::finish` relies on that to have the helpers dealt with before it reports.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostStopHelpers() {
  return corvalenStopLaunchedHelpers(static_cast<int>(pelmoTestHostStopHelpersDeadlineMs)).asked;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostEditorDump(const char* projectFolder,
                                                                              const char* helperAddress, int ticks,
                                                                              PelmoTestHostDumpWriter write,
                                                                              void* context) {
  if (projectFolder == nullptr || write == nullptr) return 0;
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  // Also refuses a null address. It comes before the post, so the new editor's first poll already
  // uses this address.
  if (pelmoTestHostUseHelperAddress(helperAddress) != 1) return 0;
  const auto folder = juce::String::fromUTF8(projectFolder);
  juce::MessageManager::callAsync([folder, ticks, write, context] {
    // Nobody keeps the pointer, as the session frees itself in `finish`. Zero or negative `ticks`
    // count as one.
    new EditorDumpSession(folder, juce::jmax(1, ticks), write, context);
  });
  return 1;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostEditorWeb(const char* projectFolder,
                                                                             const char* helperAddress, int ticks,
                                                                             const char* actions,
                                                                             PelmoTestHostDumpWriter write,
                                                                             void* context) {
  if (projectFolder == nullptr || write == nullptr) return 0;
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  if (pelmoTestHostUseHelperAddress(helperAddress) != 1) return 0;
  const auto folder = juce::String::fromUTF8(projectFolder);
  juce::StringArray lines;
  // One action per line, blank lines ignored: two actions with an empty line between them give two
  // entries. A null `actions` leaves the list empty, which asks for the plain state.
  if (actions != nullptr) lines.addLines(juce::String::fromUTF8(actions));
  lines.trim();
  lines.removeEmptyStrings();
  juce::MessageManager::callAsync([folder, ticks, lines, write, context] {
    new EditorWebSession(folder, juce::jmax(1, ticks), lines, write, context);
  });
  return 1;
}

// A reply is written even when no window is open: then `found` is false, the counts are 0 and the
// details of the first window are absent.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostProbeEditor(PelmoTestHostDumpWriter write,
                                                                              void* context) {
  if (write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([write, context] {
    CorvalenAudioProcessorEditor* editor = firstOpenEditor();
    auto* probe = new juce::DynamicObject();
    probe->setProperty("found", editor != nullptr);
    // Every plug-in window open in this process and how many of them have shown their page
    // (windows of two instances in one host).
    int windows = 0;
    int pagesReady = 0;
    // Each window's folder and the ideas its selector lists: a window must never move because of
    // what another window asked.
    juce::Array<juce::var> shown;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
      if (auto* open = findOpenEditor(*desktop.getComponent(i))) {
        ++windows;
        if (open->webPage.pageReady) ++pagesReady;
        auto* window = new juce::DynamicObject();
        window->setProperty("projectFolder", open->audioProcessor.projectFolder);
        juce::Array<juce::var> names;
        juce::Array<juce::var> ids;
        // Both lists are filled in the same pass, so a name and an id at the same index belong to
        // the same idea.
        for (const auto& idea : open->ideas) {
          names.add(idea.name);
          ids.add(idea.id);
        }
        window->setProperty("ideas", names);
        window->setProperty("ideaIds", ids);
        window->setProperty("ideasInFlight", open->ideasPoll.inFlight);
        // How far its page got: the view made, its own page loaded, the page announced itself.
        window->setProperty("nativeView", open->webPage.browser != nullptr && open->webPage.browser->hasNativeView());
        // The browser can be absent, so it is tested before it is asked; an absent one reads as
        // not loaded.
        window->setProperty("viewLoaded",
                            open->webPage.browser != nullptr && pelmo::webViewFinishedOwnPage(*open->webPage.browser));
        window->setProperty("pageReady", open->webPage.pageReady);
        shown.add(juce::var(window));
      }
    }
    probe->setProperty("windows", windows);
    probe->setProperty("pagesReady", pagesReady);
    probe->setProperty("shownWindows", shown);
    if (editor != nullptr) {
      // What the page is given: every control keyed by its componentID, in window pixels.
      const auto state = editor->webState();
      probe->setProperty("webView", editor->findChildWithID("pelmo-web-ui") != nullptr);
      probe->setProperty("pageReady", editor->webPage.pageReady);
      probe->setProperty("viewLoaded", editor->webPage.browser != nullptr && pelmo::webViewFinishedOwnPage(*editor->webPage.browser));
      probe->setProperty("nativeView", editor->webPage.browser != nullptr && editor->webPage.browser->hasNativeView());
      probe->setProperty("helperOnline", editor->helperStatus.online());
      probe->setProperty("clicksReceived", editor->webPage.clicksReceived());
      // What decides which menu items the window offers, beyond the web state: a script that
      // finds an item disabled says why.
      auto* flags = new juce::DynamicObject();
      flags->setProperty("statusLoaded", editor->projectStatus.loaded);
      flags->setProperty("projectHasChanges", editor->projectStatus.hasChanges);
      flags->setProperty("cloudProjectRequestInFlight", editor->remoteProjectFlow.requestRunning);
      flags->setProperty("cloudSyncInProgress", editor->syncFlow.inProgress);
      flags->setProperty("cloudPullInProgress", editor->pullFlow.inProgress);
      flags->setProperty("ideaActionInFlight", editor->ideaFlow.running);
      flags->setProperty("snapshotInFlight", editor->saveFlow.inFlight);
      probe->setProperty("flags", juce::var(flags));
      probe->setProperty("projectFolder", editor->audioProcessor.projectFolder);
      probe->setProperty("projectConfirmed", editor->windowFolder.trust == CorvalenProjectFolder::confirmed);
      // The state is taken once, so `state` and the `list` picked out of it describe the same
      // moment.
      probe->setProperty("state", state);
      probe->setProperty("list", state["list"]);
    }
    write(juce::JSON::toString(juce::var(probe), true).toRawUTF8(), context);
  });
  return 1;
}

// Only reads. The values are taken within one message callback, so they fit together; a script can
// call this repeatedly to see typed text arrive in the window.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostEditorNote(PelmoTestHostDumpWriter write,
                                                                            void* context) {
  if (write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([write, context] {
    CorvalenAudioProcessorEditor* editor = firstOpenEditor();
    auto* reply = new juce::DynamicObject();
    reply->setProperty("found", editor != nullptr);
    if (editor != nullptr) {
      reply->setProperty("note", editor->snapshotNote);
      reply->setProperty("due", editor->webPage.stateChanged);
      // Without a browser there are no events to wait for, hence 0.
      reply->setProperty("unread",
                         editor->webPage.browser != nullptr ? static_cast<int>(editor->webPage.browser->eventsUnread()) : 0);
      reply->setProperty("undrawn", editor->webPage.statesUndrawn());
    }
    write(toCompactJSON(juce::var(reply)).toRawUTF8(), context);
  });
  return 1;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostAnswerOverlay(int result, const char* fieldsJson,
                                                                               PelmoTestHostDumpWriter write,
                                                                               void* context) {
  if (write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  // Null gives a void value, for prompts that are answered by a button alone.
  const auto fields = fieldsJson != nullptr ? juce::JSON::parse(juce::String::fromUTF8(fieldsJson)) : juce::var();
  juce::MessageManager::callAsync([result, fields, write, context] {
    CorvalenAudioProcessorEditor* editor = firstOpenEditor();
    auto* reply = new juce::DynamicObject();
    const bool active = editor != nullptr && editor->webPage.overlays.isActive();
    reply->setProperty("answered", active);
    if (active) {
      // Read before the dispatch, because the answer may close this overlay or bring up another
      // one.
      const int id = editor->webPage.overlays.activeSpec().getProperty("id", 0);
      auto* action = new juce::DynamicObject();
      action->setProperty("action", "overlay");
      action->setProperty("id", id);
      action->setProperty("result", result);
      action->setProperty("fields", fields);
      // Goes through the page's own dispatch instead of answering the overlay directly, so the
      // checks made on a real page's answer apply here too.
      editor->webPage.dispatch(juce::var(action));
      // The window ignores an answer naming a disabled or unknown item and keeps showing the
      // overlay, as the page's click on a greyed item does nothing.
      reply->setProperty("refused", editor->webPage.overlays.isActive() &&
                                        static_cast<int>(editor->webPage.overlays.activeSpec().getProperty("id", 0)) == id);
    }
    if (editor != nullptr) reply->setProperty("flash", editor->flashLine.text());
    write(juce::JSON::toString(juce::var(reply), true).toRawUTF8(), context);
  });
  return 1;
}


// Changes only the first open window, and for all its later choosers until it is called again. An
// empty `folder` makes them answer with an empty file, a relative path is refused. There is no
// reply, so the caller is not told when no window was open.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostAnswerFolderChoosers(const char* folder) {
  if (folder == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  const auto path = juce::String::fromUTF8(folder).trim();
  if (path.isNotEmpty() && !juce::File::isAbsolutePath(path)) return 0;
  juce::MessageManager::callAsync([path] {
    if (auto* editor = firstOpenEditor()) {
      editor->services.folderChooser =
          std::make_shared<AnsweringFolderChooser>(path.isEmpty() ? juce::File() : juce::File(path));
    }
  });
  return 1;
}

extern "C" __attribute__((visibility("default"))) int pelmoTestHostPageAction(const char* actionJson,
                                                                            PelmoTestHostDumpWriter write,
                                                                            void* context) {
  if (actionJson == nullptr || write == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    return 0;
  const auto action = juce::JSON::parse(juce::String::fromUTF8(actionJson));
  // Text that does not parse to an object is refused here, while the caller can still be told by
  // the return value.
  if (!action.isObject()) return 0;
  juce::MessageManager::callAsync([action, write, context] {
    CorvalenAudioProcessorEditor* editor = firstOpenEditor();
    auto* reply = new juce::DynamicObject();
    reply->setProperty("done", editor != nullptr);
    if (editor != nullptr) {
      // A page action carries the revision of the flash it was sent under; a script that leaves it
      // out gets the current one, and one that sets it keeps its own. `object` is the very object
      // `action` refers to, so the added property is part of what is dispatched.
      if (auto* object = action.getDynamicObject(); !object->hasProperty("flashRevision"))
        object->setProperty("flashRevision", static_cast<juce::int64>(editor->flashLine.revision()));
      editor->webPage.dispatch(action);
      // Read right after the dispatch, so it shows what the action did at once, not what a request
      // it started brings later.
      reply->setProperty("flash", editor->flashLine.text());
    }
    write(juce::JSON::toString(juce::var(reply), true).toRawUTF8(), context);
  });
  return 1;
}

// Reaches every open window, not just the first, and only asks for the refresh;
// `pelmoTestHostProbeEditor` shows through `ideasInFlight` and `ideas` how it went.
extern "C" __attribute__((visibility("default"))) int pelmoTestHostRefreshIdeas() {
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  juce::MessageManager::callAsync([] {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
      if (auto* open = findOpenEditor(*desktop.getComponent(i))) {
        static_cast<CorvalenFlowHost&>(*open).refresh(corvalenPoll::ideas);
      }
    }
  });
  return 1;
}
