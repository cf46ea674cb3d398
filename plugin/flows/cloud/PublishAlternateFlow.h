// Publishing the local snapshots that the cloud lacks as a new alternate idea of the remote
// project, instead of syncing them onto its main line. The upload itself is tracked exactly as a
// sync (progress, Cancel, lost-reply recovery). Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/web/WebDialog.h"

class CorvalenPublishAlternateFlow {
 public:
  CorvalenPublishAlternateFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenSyncFlow& upload)
      : host(host), cloud(cloud), upload(upload) {}

  // The prompt for the alternate's name, in the cloud slot, then its answer.
  // `fromDivergedPull`: offered before a pull would replace diverged local snapshots, so state
  // diverged is accepted too (the helper checks the snapshots' base).
  void ask(bool fromDivergedPull = false);
  // The prompt: its name field filled from the newest snapshot's note (48 characters at most).
  pelmo::ConfirmDialogSpec prompt() const;
  // The prompt's answer (1 confirm, 0 cancel) with the field's text: the guards, then the
  // publication.
  void answer(int result, const juce::String& fieldText, bool fromDivergedPull = false);

 private:
  void publish(const juce::String& name);

  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenSyncFlow& upload;
};
