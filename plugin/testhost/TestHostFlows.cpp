// The test host's `flows` run: the real editor inside the loaded module against the real helper
// on a generated project, driven step by step the way a producer uses the window (only through
// enabled buttons and the list). Every 1500 ms tick prints the flash and, when they changed, the
// list's header and rows, so a run reads as what the producer saw.
//
// The helper it starts opens nothing: pages and documents go to its opener log (a test setting
// of the helper). With a fake web service named by PELMO_APP_URL (and its CA in
// PELMO_TEST_CA_FILE), the run also signs in through the link on the clipboard, signs out, and
// installs the update the service publishes.
#include <curl/curl.h>
#include <juce_events/juce_events.h>
#include <stdlib.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/ReleaseManifest.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testhost/TestHostHooks.h"
#include "plugin/testing/HeadlessDisplay.h"

namespace {

using Editor = CorvalenAudioProcessorEditor;

struct FlowStep {
  juce::String name;
  // Starts the step; a text names why it could not (the step fails at once).
  std::function<juce::String(Editor&)> start;
  std::function<bool(Editor&)> done;
  int timeoutMs = 30000;
};

// Clicks a button the way the page does: only while it is visible and enabled.
juce::String click(Editor& editor, juce::Button& button) {
  if (!button.isVisible() || !button.isEnabled()) {
    return "\"" + button.getComponentID() + "\" is not clickable (" + button.getTooltip() + ")";
  }
  editor.buttonClicked(&button);
  return {};
}

// Answers the overlay the page shows, as the page would: a dialog's button with its fields.
juce::String answerOverlay(Editor& editor, const juce::String& title, int result, const juce::var& fields = {}) {
  const auto& shown = editor.webPage.overlays.activeSpec();
  if (shown.getProperty("title", {}).toString() != title) return "no \"" + title + "\" prompt is shown";
  editor.webPage.overlays.answer(shown.getProperty("id", 0), result, fields);
  return {};
}

// Chooses an item of the menu the page shows, as the page would.
juce::String chooseMenuItem(Editor& editor, int item) {
  const auto& shown = editor.webPage.overlays.activeSpec();
  if (shown.getProperty("kind", {}).toString() != "menu") return "no menu is shown";
  editor.webPage.overlays.answer(shown.getProperty("id", 0), item, {});
  return {};
}

// The clipboard of the run: the sign-in link the window copies is read back from here.
class RunClipboard final : public CorvalenClipboard {
 public:
  void copyText(const juce::String& value) override { copied = value; }
  juce::String text() override { return copied; }
  juce::String copied;
};

juce::String environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? juce::String::fromUTF8(value).trim() : juce::String();
}

bool isLoopbackURL(const juce::String& url) {
  return url.startsWith("https://127.0.0.1:") || url.startsWith("http://127.0.0.1:");
}

// What a producer's browser does with the sign-in link: it follows the service's page back to
// the helper's callback. Every address it goes to must be loopback (redirects are followed one by
// one and checked); https trusts the test CA only. Returns the final status and address (without
// its query), or the failure.
juce::String visitLikeABrowser(juce::String url) {
  for (int hop = 0; hop < 4; ++hop) {
    if (!isLoopbackURL(url)) return "not a loopback address: " + url;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return "no curl";
    const auto ca = environment("PELMO_TEST_CA_FILE");
    curl_easy_setopt(curl, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (ca.isNotEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.toRawUTF8());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const auto code = curl_easy_perform(curl);
    long status = 0;
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    const auto redirect = juce::String::fromUTF8(next != nullptr ? next : "");
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return juce::String("browser failed: ") + curl_easy_strerror(code);
    if (status < 300 || status >= 400 || redirect.isEmpty()) {
      return juce::String(status) + " from " + url.upToFirstOccurrenceOf("?", false, false);
    }
    url = redirect;
  }
  return "too many redirects";
}

bool openerLogHas(const juce::String& prefix) {
  juce::StringArray lines;
  juce::File(environment("PELMO_TEST_OPENER_LOG")).readLines(lines);
  for (const auto& line : lines) {
    if (line.startsWith(prefix)) return true;
  }
  return false;
}

bool promptShown(Editor& editor, const juce::String& title) {
  return editor.webPage.overlays.activeSpec().getProperty("title", {}).toString() == title;
}

// Copies every file of `source` (the same project after an edit) over `project`, store aside.
juce::String copyEdit(const juce::File& source, const juce::File& project) {
  if (!source.isDirectory()) return "no edited project at " + source.getFullPathName();
  for (const auto& entry : juce::RangedDirectoryIterator(source, true, "*", juce::File::findFiles)) {
    const auto relative = entry.getFile().getRelativePathFrom(source);
    if (relative.startsWith(".tamsel")) continue;
    const auto target = project.getChildFile(relative);
    target.getParentDirectory().createDirectory();
    if (!entry.getFile().copyFileTo(target)) return "could not copy " + relative;
  }
  return {};
}

// Snapshots: connect, save with a note, edit the set, open the history and a snapshot's changes,
// and restore it into a new folder beside the project, as the restore chooser answers it.
void addSnapshotSteps(std::vector<FlowStep>& steps, const juce::File& project, const juce::File& editSource) {
  steps.push_back({"connect", [](Editor&) { return juce::String(); },
                   [](Editor& e) { return e.helperStatus.online() && e.projectStatus.loaded && !e.statusPoll.inFlight; }, 60000});
  steps.push_back({"save with a note",
                   [](Editor& e) {
                     // As the page types it: the text, then the editor's change handling.
                     e.setSnapshotNote("First idea");
                     return click(e, e.saveSnapshotButton);
                   },
                   [](Editor& e) { return e.flashLine.text().startsWith("Saved snapshot "); }, 60000});
  steps.push_back({"edit the set", [project, editSource](Editor&) { return copyEdit(editSource, project); },
                   [](Editor& e) { return e.projectStatus.loaded && e.projectStatus.hasChanges && !e.projectStatus.rows.empty(); }, 30000});
  steps.push_back({"open history", [](Editor& e) { return click(e, e.historyButton); },
                   [](Editor& e) { return e.snapshotHistory.loaded && !e.snapshotHistory.entries.isEmpty(); }, 30000});
  steps.push_back({"open the snapshot's details",
                   [](Editor& e) {
                     if (e.snapshotHistory.entries.isEmpty()) return juce::String("no snapshot to open");
                     e.listViews.showCheckpointChanges(e.snapshotHistory.entries.getReference(0).id);
                     return juce::String();
                   },
                   [](Editor& e) {
                     const auto* entry = e.snapshotHistory.entries.isEmpty() ? nullptr : &e.snapshotHistory.entries.getReference(0);
                     return entry != nullptr && entry->changesLoaded && e.snapshotHistory.changesShown &&
                            !e.listModel.rows.empty();
                   },
                   30000});
  // The first snapshot into a new folder beside the project, as the restore chooser answers it.
  const auto restored = project.getSiblingFile(project.getFileName() + " Restored");
  steps.push_back({"restore the snapshot into a new folder",
                   [restored](Editor& e) {
                     if (e.snapshotHistory.entries.isEmpty()) return juce::String("no snapshot to restore");
                     e.snapshotHistory.selected = e.snapshotHistory.entries.getReference(0).id;
                     e.updateRestoreButton();
                     if (!e.restoreButton.isVisible() || !e.restoreButton.isEnabled()) {
                       return "\"restore\" is not clickable (" + e.restoreButton.getTooltip() + ")";
                     }
                     e.restoreFlow.restore(
                         {e.snapshotHistory.selected, e.audioProcessor.projectFolder, e.projectGeneration, restored});
                     return juce::String();
                   },
                   [restored](Editor& e) {
                     return !e.restoreFlow.inFlight && e.flashLine.text().startsWith("Restored snapshot ") &&
                            restored.findChildFiles(juce::File::findFiles, false, "*.als;*.flp").size() == 1;
                   },
                   60000});
}

// Ideas: a new idea from the edited set (its changes saved first with the typed note), which lives
// in a folder of its own: picking it is offered as opening that folder, and the current idea here
// stays.
void addIdeaSteps(std::vector<FlowStep>& steps) {
  steps.push_back({"create an idea",
                   [](Editor& e) {
                     if (e.ideas.isEmpty()) return juce::String("no ideas listed");
                     e.setSnapshotNote("Before the night idea");
                     e.ideaSelector.setSelectedId(10000, juce::dontSendNotification);
                     e.ideaSelector.selectionChanged();
                     auto* fields = new juce::DynamicObject();
                     fields->setProperty("ideaName", "Night Drive");
                     return answerOverlay(e, "Create alternate idea", 1, juce::var(fields));
                   },
                   [](Editor& e) { return !e.ideaFlow.running && promptShown(e, "Open idea"); }, 120000});
  steps.push_back({"stay in this project",
                   [](Editor& e) { return answerOverlay(e, "Open idea", 0); },
                   [](Editor& e) {
                     return e.flashLine.text() == "Stayed in current project." && e.ideas.size() == 2 &&
                            !e.ideasPoll.inFlight;
                   },
                   30000});
  steps.push_back({"pick the new idea",
                   [](Editor& e) {
                     for (int i = 0; i < e.ideas.size(); ++i) {
                       if (e.ideas.getReference(i).current) continue;
                       e.ideaSelector.setSelectedId(i + 1, juce::dontSendNotification);
                       e.ideaSelector.selectionChanged();
                       return juce::String();
                     }
                     return juce::String("no other idea listed");
                   },
                   [](Editor& e) { return !e.ideaFlow.running && promptShown(e, "Open idea"); }, 30000});
  // Opening it: the helper hands the idea's set to the opener (a log in this run, never a DAW).
  steps.push_back({"open the new idea's project",
                   [](Editor& e) { return answerOverlay(e, "Open idea", 1); },
                   [](Editor& e) {
                     return e.flashLine.text() == "Opening " + isolatedUserText("Night Drive") + "." &&
                            openerLogHas("document ");
                   },
                   30000});
  steps.push_back({"the current idea here stays",
                   [](Editor&) { return juce::String(); },
                   [](Editor& e) {
                     if (e.ideasPoll.inFlight) return false;
                     for (int i = 0; i < e.ideas.size(); ++i) {
                       const auto& idea = e.ideas.getReference(i);
                       if (idea.current) return idea.id == "main";
                     }
                     return false;
                   },
                   30000});
  steps.push_back({"back to status", [](Editor& e) { return click(e, e.historyButton); },
                   [](Editor& e) { return e.viewMode == Editor::status && e.projectStatus.loaded; }, 30000});
}

// The account and the update, against the fake web service.
void addAccountSteps(std::vector<FlowStep>& steps) {
  steps.push_back({"no account yet", [](Editor&) { return juce::String(); },
                   [](Editor& e) {
                     return e.accountFlow.state == AccountState::signed_out || e.accountFlow.state == AccountState::local_only;
                   },
                   30000});
  steps.push_back({"sign in", [](Editor& e) { return click(e, e.accountChip.button); },
                   [](Editor& e) {
                     auto* clipboard = dynamic_cast<RunClipboard*>(e.services.clipboard.get());
                     return e.accountFlow.state == AccountState::connecting && clipboard != nullptr &&
                            clipboard->copied.startsWith(environment("PELMO_APP_URL") + "/plugin/connect?");
                   },
                   30000});
  steps.push_back({"finish signing in with the copied link",
                   [](Editor& e) {
                     if (!openerLogHas("url ")) return juce::String("the helper did not open the sign-in page");
                     const auto outcome = visitLikeABrowser(e.services.clipboard->text());
                     return outcome.startsWith("200 from http://127.0.0.1:") ? juce::String() : outcome;
                   },
                   [](Editor& e) {
                     return e.accountFlow.state == AccountState::connected && e.accountFlow.username == "producer";
                   },
                   30000});
  steps.push_back({"sign out",
                   [](Editor& e) {
                     if (auto refusal = click(e, e.accountChip.button); refusal.isNotEmpty()) return refusal;
                     return chooseMenuItem(e, 1);
                   },
                   [](Editor& e) {
                     return e.flashLine.text() == "Pelmo account disconnected." &&
                            e.accountFlow.state != AccountState::connected;
                   },
                   30000});
  steps.push_back({"install the update", [](Editor& e) { return click(e, e.updateButton); },
                   [](Editor& e) {
                     return e.updateFlow.restartRequired() &&
                            e.flashLine.text() == "Restart your DAW for the updated version.";
                   },
                   120000});
}

// The steps of one run, in order. More flows add their steps at the marked place.
std::vector<FlowStep> flowSteps(const juce::File& project, const juce::File& editSource) {
  std::vector<FlowStep> steps;
  addSnapshotSteps(steps, project, editSource);
  addIdeaSteps(steps);
  // Only a fake web service on loopback: a run never talks to the product's service.
  if (environment("PELMO_APP_URL").startsWith("https://127.0.0.1:")) addAccountSteps(steps);
  return steps;
}

class FlowsSession final : private juce::Timer {
 public:
  FlowsSession(const juce::String& folder, const juce::String& editSource, PelmoTestHostFlowsWriter write,
               void* context)
      : write(write), context(context) {
    processor = std::make_unique<CorvalenAudioProcessor>();
    processor->setProjectFolder(folder);
    editor.reset(dynamic_cast<Editor*>(processor->createEditor()));
    editor->services.clipboard = std::make_shared<RunClipboard>();
    steps = flowSteps(juce::File(folder), juce::File(editSource));
    startedMs = stepStartedMs = juce::Time::getMillisecondCounterHiRes();
    line("step 1: " + steps.front().name);
    startTimer(50);
  }

 private:
  void line(const juce::String& text) { write(text.toRawUTF8(), 0, context); }

  juce::String listText() const {
    const auto& list = editor->listModel;
    juce::String text = "  list " + list.title + " \"" + list.subtitle + "\"";
    if (list.rows.empty()) text << "\n    (empty) " << list.emptyMessage.replace("\n", " / ");
    for (const auto& row : list.rows) {
      text << "\n    [" << row.tag << "] " << row.primary;
      if (row.secondary.isNotEmpty()) text << " | " << row.secondary;
      if (row.trailing.isNotEmpty()) text << " | " << row.trailing;
    }
    return text;
  }

  void timerCallback() override {
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now - lastTickMs >= Editor::timerIntervalMs) {
      lastTickMs = now;
      line("tick " + juce::String(++ticks) + " flash: \"" + editor->flashLine.text() + "\"");
      const auto rows = listText();
      if (rows != lastRows) line(rows);
      lastRows = rows;
    }
    auto& step = steps[current];
    if (!started) {
      started = true;
      if (const auto refusal = step.start(*editor); refusal.isNotEmpty()) return finish("step failed: " + refusal);
    }
    if (step.done(*editor)) {
      line("  done: " + step.name + " after " + juce::String(juce::roundToInt(now - stepStartedMs)) + " ms, flash \"" +
           editor->flashLine.text() + "\"");
      const auto rows = listText();
      if (rows != lastRows) line(rows);
      lastRows = rows;
      if (++current == steps.size()) return finish({});
      started = false;
      stepStartedMs = now;
      line("step " + juce::String(static_cast<int>(current) + 1) + ": " + steps[current].name);
      return;
    }
    if (now - stepStartedMs > step.timeoutMs) finish("step timed out: " + step.name);
  }

  void finish(const juce::String& failure) {
    stopTimer();
    line(listText());
    line(failure.isEmpty() ? "flows: " + juce::String(static_cast<int>(steps.size())) + " steps done in " +
                                 juce::String(juce::roundToInt(juce::Time::getMillisecondCounterHiRes() - startedMs)) +
                                 " ms"
                           : "flows: " + failure);
    editor.reset();
    processor.reset();
    corvalenStopLaunchedHelpers(1500);
    write("", failure.isEmpty() ? 1 : 2, context);
    delete this;
  }

  PelmoTestHostFlowsWriter write;
  void* context;
  std::unique_ptr<CorvalenAudioProcessor> processor;
  std::unique_ptr<Editor> editor;
  std::vector<FlowStep> steps;
  size_t current = 0;
  bool started = false;
  double startedMs = 0, stepStartedMs = 0, lastTickMs = 0;
  int ticks = 0;
  juce::String lastRows;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int pelmoTestHostFlows(const char* projectFolder,
                                                                         const char* editSource,
                                                                         const char* helperAddress,
                                                                         PelmoTestHostFlowsWriter write,
                                                                         void* context) {
  if (projectFolder == nullptr || editSource == nullptr || helperAddress == nullptr || write == nullptr) return 0;
  const auto address = juce::String::fromUTF8(helperAddress);
  // Loopback only, like every helper address of the plug-in.
  if (!address.startsWith("127.0.0.1:")) return 0;
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return 0;
  const auto folder = juce::String::fromUTF8(projectFolder);
  const auto edit = juce::String::fromUTF8(editSource);
  juce::MessageManager::callAsync([folder, edit, address, write, context] {
    // Runs without a display: the prompts the flows show are laid out against a screen.
    pelmo_testing::ensureScreen();
    corvalenTesting::setHelperBaseURL("http://" + address);
    // The helper this run starts opens nothing and keeps secrets in memory; the window reads the
    // fake service's release manifest over https trusting the test CA.
    if (environment("PELMO_TEST_OPENER_LOG").isEmpty()) {
      const auto log = juce::File::createTempFile(".opened");
      ::setenv("PELMO_TEST_OPENER_LOG", log.getFullPathName().toRawUTF8(), 1);
    }
    ::setenv("PELMO_TEST_KEYCHAIN", "memory", 1);
    if (const auto ca = environment("PELMO_TEST_CA_FILE"); ca.isNotEmpty()) corvalenTesting::setLoopbackCAFile(ca);
    auto& lifecycle = CorvalenHelperLifecycle::shared();
    {
      std::lock_guard<std::mutex> lock(lifecycle.mutex);
      lifecycle.launch = [address](const juce::File& helper) { return corvalenLaunchHelper(helper, address); };
    }
    new FlowsSession(folder, edit, write, context);
  });
  return 1;
}
