// Saving a snapshot: the save control's click and the save that the idea flows run before they
// create or switch an idea. The flow owns whether a save is running and the save control's rule;
// a saved snapshot leaves the change list clean and the cloud state saying there is something
// new to upload, until the next status and cloud polls answer. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

class CorvalenSaveFlow {
 public:
  // What a click saves: the folder and the note as typed.
  struct Request {
    juce::String folder;
    juce::String note;
  };

  explicit CorvalenSaveFlow(CorvalenFlowHost& host) : host(host) {}

  // The save control's click. Unless the helper is online and the folder is set and has a
  // loaded status with changes, nothing is saved and `refuse` says why; while a save runs the
  // click does nothing more (its progress is shown). Otherwise marks the save running, shows
  // "Saving snapshot..." and returns what to save, which the window then hands to `save`.
  std::optional<Request> click();
  // A click the window cannot take: its page drew the control enabled, but by the time the click
  // came the window had disabled it (a health check the busy helper missed, a status or note
  // that changed). Flashes "Not saved: " with the control's reason, so no click goes
  // unanswered; nothing while a save runs.
  void refuse();
  // Saves on the user-action lane. The outcome is always flashed, with the notices of what the
  // save left out (then as a warning that stays until the next flash); the note, list, cloud
  // state and polls change only for the folder the window still shows.
  void save(const juce::String& folder, const juce::String& note);
  // Saves with the trimmed note, then runs `continuation` after a successful save of the
  // current folder (no success flash: the action it leads to flashes next). Without a folder or
  // a note, or when the save fails or lands for a folder the window has left, `stopped` runs
  // instead (the action the save was to lead to ends).
  void saveThen(std::function<void()> continuation, std::function<void()> stopped,
                const juce::String& missingInputMessage);
  // The save control: enabled, or the first condition that fails.
  CorvalenControlRule control() const;

  // A save is queued and its result has not arrived: a second save is refused, and the save,
  // sync and publish controls show busy. Set only by the flow (a click or `saveThen` marks it,
  // the save's result clears it); public so the window's rules read it. Tests bring it about as
  // the window does, by a click whose save is not answered yet.
  bool inFlight = false;

 private:
  void begin();
  // "Saved snapshot <id>", in teal for 5 s; with the save's notices after it, in amber until
  // the next flash.
  void flashSaved(const CorvalenHelperResult& result);

  CorvalenFlowHost& host;
};

// The cloud state a local snapshot leaves behind: the project counts as linked when it has a
// remote project id (unless the remote is missing or unavailable), else when its state is one of
// the link states; then linked and empty become first_push, synced, pulled, safe, local_ahead and
// uncheckpointed_changes become local_ahead, remote_has_history and remote_newer become diverged,
// any other stays. None when the project does not count as linked (nothing changes).
std::optional<CloudState> corvalenCloudStateAfterLocalSnapshot(bool hasRemoteProjectId, const juce::String& stateName,
                                                               CloudState state);
