// The window's project folder and how far it is trusted: the folder the processor remembers,
// confirmed when it is the one the host has open and unverified otherwise; the folder of the
// host's open project once it shows; the one detection per window of an idea project just opened
// in the DAW; the producer's own choice of folder, held against the host's; and the folder's
// saved link to its remote project, which the processor keeps for the next window. Adopting a
// folder hands the window what else must follow (forgetting what belonged to the previous one).
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/editor/EditorServices.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"

class CorvalenProjectFolder {
 public:
  enum Trust : int { noProjectFolder = 0, confirmed = 1, unverified = 2 };

  // What the folder keeps in the processor, which outlives the window: the folder itself (set only
  // through `setFolder`, which forgets the previous folder's DAW), the DAW the helper found, the
  // instance's identity for the open-project handoff, and the folder's saved cloud link.
  struct Processor {
    const juce::String& folder;
    std::function<void(const juce::String&)> setFolder;
    std::function<void(const juce::String&)> rememberDAW;
    std::function<void(const CorvalenCloudRemote&)> rememberCloudRemote;
    const juce::String& instanceId;
    int64_t madeAtMs;
    juce::String& savedCloudFolder;
    CorvalenLocalCloudConnection& savedCloud;
  };
  // The folder's cloud state, which a new folder starts again from its saved link.
  struct Cloud {
    CorvalenCloudLink& link;
    CorvalenSyncFlow& sync;
    CorvalenPullFlow& pull;
  };
  // What the folder asks of the window.
  struct Window {
    // A folder was adopted (`moved`: another than before): the window forgets the previous
    // folder's state and shows this one's.
    std::function<void(const juce::String& folder, bool moved)> adopted;
    // The folder shown is the one the host has open: no notice, and the window shows it confirmed.
    std::function<void()> confirmedInPlace;
    // The folder the producer chose, or the one the window had, is not open in the host.
    std::function<void()> notOpenInHost;
    // The detection answered (`found`: a folder): the window shows what it learned.
    std::function<void(bool found)> detected;
  };

  CorvalenProjectFolder(Processor processor, const CorvalenEditorServices& services, CorvalenFlowHost& host,
                        Cloud cloud, Window window)
      : processor(std::move(processor)), services(services), host(host), cloud(cloud), window(std::move(window)) {}

  // Read by the window; set by the calls below (and by tests through the probe).
  Trust trust = noProjectFolder;
  bool hasFolder = false;
  // The folder of the host's open project, once one showed.
  bool hostFound = false;
  juce::String hostFolder;

  // At the window's opening: the open-project handoff meant for it, else the host's open
  // folder, confirms a folder; the remembered one alone stays unverified.
  void chooseInitial();
  // Until the host's open project shows: once it does, its folder is the window's.
  void followHost();
  // Adopts `folder` (trimmed; a blank one is ignored) at `trust`.
  void use(const juce::String& folder, Trust trust);
  // The producer's choice from the folder chooser (none when `chosen` is the empty file): taken
  // when the host has nothing open or has it open; otherwise the host's folder stays.
  void choose(const juce::File& chosen);
  // Asks the helper once per window which project was just opened; an idea project opened in
  // Ableton Live for this window moves it there.
  void requestDetection();
  // The detection was asked and answered.
  bool detectionSettled() const { return detectionAttempted && !detectionInFlight; }
  // The folder's cloud state starts again from its saved link (the processor's, refreshed from
  // the folder when that changed), in a new generation.
  void restoreSavedCloudConnection();
  // The processor keeps the link a cloud reply leaves for the next window.
  void keepCloudRemote(const CorvalenCloudRemote& remote);

 private:
  // Takes the fresh open-project handoff naming `detected` when it is meant for this window;
  // whether it did.
  bool takeHandoffMovingThisWindow(const juce::String& detected);

  Processor processor;
  const CorvalenEditorServices& services;
  CorvalenFlowHost& host;
  Cloud cloud;
  Window window;
  bool detectionInFlight = false;
  bool detectionAttempted = false;
};
