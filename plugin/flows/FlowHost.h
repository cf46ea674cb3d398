// What a flow of the window may ask of the window. A flow is an object that holds its own state
// and control rules and reaches the window only through these calls, so it is read, changed and
// tested on its own (tests give a fake host, without a window). The editor is the host.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "plugin/helper/HelperResult.h"
#include "plugin/web/WebDialog.h"

// What the window shows now, as plain data: what the flows' guards and control rules read.
struct CorvalenWindowFacts {
  bool helperOnline = false;
  bool helperStatusKnown = false;      // the helper answered or was found missing at least once
  bool hasProjectFolder = false;       // a project folder is chosen (its path may still be blank)
  bool projectDetectionSettled = false;  // the host's open project was looked for, and the look ended
  bool statusLoaded = false;           // the folder's status is loaded...
  bool statusRequestInFlight = false;  // ...or being asked for
  bool projectHasChanges = false;      // the loaded status lists changes
  bool historyShown = false;           // the list shows the history
  bool ideaActionRunning = false;      // an idea is being created, switched or opened
  bool transferRunning = false;        // a remote-project request, an upload or a pull is running
  juce::String selectedSnapshot;       // the snapshot selected in History, while the list holds it
  bool snapshotChangesShown = false;   // the list shows the selected snapshot's changes
  juce::String note;                   // the snapshot note as typed
  juce::Array<CorvalenIdea> ideas;     // the folder's ideas as the selector lists them
  uint64_t flashRevision = 0;          // counts the flashes shown: a flow's flash shows while it holds
  juce::String flashText;              // the flash line's text

  // What the cloud flows read besides.
  CloudState cloudState = CloudState::checking;
  juce::String cloudStateName = "checking";
  bool hasRemoteProjectId = false;     // the project's link names a remote project
  bool accountConnected = false;
  bool accountStateConfirmed = false;  // the session answered whether the account is connected
  bool accountSignInPending = false;   // a sign-in was started and has not ended
  juce::String accountUsername;        // the connected account's name
  bool remoteRequestRunning = false;   // a remote-project request (list, create, link) is running
  bool uploadRunning = false;          // a sync or a publication is running
  bool downloadRunning = false;        // a pull or an open of a remote project is running
  bool saveRunning = false;
  juce::String newestSnapshotNote;     // the note of the newest snapshot the history shows
  juce::String projectDAW;             // the DAW the window speaks of (DawTexts.h)
};

// What a flash says, which decides how it shows and how long it stays: an error always expires
// after 5 s and the page shows its summary as the headline. Its colour follows from it.
enum class CorvalenSeverity {
  neutral,  // a hint, or an outcome without news
  warning,  // work in progress, or something to heed
  success,
  error,
};

// A control's rule: whether it is shown and enabled, and its tooltip (why not, when it is not).
struct CorvalenControlRule {
  bool enabled = false;
  bool visible = true;
  juce::String tooltip;
};

// A button with its menu's chevron beside it (sync, pull): each one's rule, and how the page
// marks them. Both are shown or hidden together.
struct CorvalenSplitControlRule {
  CorvalenControlRule action;
  CorvalenControlRule menu;
  bool ready = false;   // the action would run now; a shown button that is not ready looks disabled
  bool accent = false;  // the action is the step to take next
  bool busy = false;    // something that keeps the menu closed runs; its shown chevron looks disabled
};

// The polls a flow may ask for again (flags); the window sends them in this order.
namespace corvalenPoll {
inline constexpr int ideas = 1;
inline constexpr int cloudStatus = 2;  // a fresh answer, not a cached one
inline constexpr int status = 4;
inline constexpr int history = 8;
inline constexpr int cachedCloudStatus = 16;  // the cloud status, an answer a few hundred ms old will do
}  // namespace corvalenPoll

// The clock of the flows' deadlines, in milliseconds: the window's, or a test's that it drives.
using CorvalenFlowClock = std::function<double()>;

// Which of the window's prompts a flow's prompt takes: a newer prompt in a slot answers the older
// one 0 first.
enum class CorvalenPromptSlot { idea, cloud };
// Which of the window's controls a flow's menu opens at.
enum class CorvalenMenuAnchor { accountChip };
// Which of the window's folder choosers a flow opens: a newer one in a slot closes the older one
// unanswered.
enum class CorvalenChooserSlot { projectFolder, restore, cloud };

class CorvalenFlowHost {
 public:
  using Work = std::function<CorvalenHelperResult()>;
  using Completion = std::function<void(const CorvalenHelperResult&)>;
  // The pressed button's result, and for a prompt the text of its field.
  using Answer = std::function<void(int result, const juce::String& field)>;
  // The chosen folder, or juce::File() when the producer cancelled.
  using Chosen = std::function<void(const juce::File& folder)>;

  virtual ~CorvalenFlowHost() = default;

  // The processor's project folder, trimmed (empty: none), and the generation that every
  // result and overlay of the window is stamped with.
  virtual juce::String projectFolder() const = 0;
  virtual int64_t generation() const = 0;
  // Runs `work` on the work queue (the control lane when `urgent`, else the user-action lane),
  // its result stamped with the folder and generation of now; `completion` runs on the message
  // thread, only while the window exists.
  virtual void runAsync(Work work, Completion completion, bool urgent = false) = 0;
  // Runs `work` as the keyed poll `key`: windows of the process asking under one key share one
  // run, and an answer younger than `maxAgeMs` is given again; stamped and delivered as runAsync's.
  virtual void runPoll(const juce::String& key, int maxAgeMs, Work work, Completion completion) = 0;
  // Whether a stamped result belongs to a folder or generation the window has left since.
  virtual bool resultIsForAnotherProject(const CorvalenHelperResult& result) const = 0;
  // The flash line: an error, and a timed flash, expire after 5 s, unless `kept` (it then stays
  // until another replaces it); an error shows `summary` as its headline.
  virtual void flash(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary,
                     bool kept = false) = 0;
  virtual CorvalenWindowFacts facts() const = 0;
  // A flow's state changed: the window runs the rules of the controls that read it, and the idea
  // selector shows the current idea again (after a pick that started nothing).
  virtual void flowStateChanged() = 0;
  // Asks the helper again for what a change made stale (corvalenPoll flags).
  virtual void refresh(int polls) = 0;

  // A snapshot of the current folder was saved with the note: the note is cleared, the change
  // list is clean "since" `shortId`, and the cloud state says there is something new to upload,
  // until the polls answer.
  virtual void snapshotSaved(const juce::String& shortId) = 0;
  // What the window holds belongs to another project now (another idea, another remote project):
  // a new project generation starts (older results and overlays are dropped), with the history
  // context of the new one.
  virtual void startNewGeneration() = 0;
  // The helper made `ideaId` current in this folder: the listed ideas say so, a running transfer
  // of the previous idea is dropped and a new project generation starts (older results and
  // overlays are dropped), with the history context of the new one.
  virtual void ideaSwitched(const juce::String& ideaId) = 0;

  // Asks the producer a question and returns at once; `answered` runs later on the message
  // thread, at most once, and only while the window exists. A message box (`question`'s title,
  // message, icon and buttons, centred on the window) answers the pressed button as JUCE numbers
  // them, or 0 when the project changes first; `answered` may be null for a notice.
  virtual void askDialog(const juce::MessageBoxOptions& question, Answer answered) = 0;
  // A prompt in the window's own style in `slot`: 1 confirm, 0 cancel, dismissal or project
  // change, with its field's text.
  virtual void askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt, Answer answered) = 0;
  // A menu at `anchor` with `options`' size; `chosen` runs later on the message thread, once,
  // only while the window exists, with the chosen item's id or 0 when it was dismissed.
  virtual void askMenu(CorvalenMenuAnchor anchor, const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                       std::function<void(int)> chosen) = 0;
  // Opens the folder chooser in `slot` with juce::FileBrowserComponent's `flags`, starting in
  // `initial`; `chosen` runs later on the message thread, once, only while the window exists and
  // the chooser was not replaced.
  virtual void chooseFolder(CorvalenChooserSlot slot, const juce::String& title, const juce::File& initial, int flags,
                            Chosen chosen) = 0;
};
