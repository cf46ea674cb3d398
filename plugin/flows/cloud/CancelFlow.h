// Cancelling the running upload from the flash's Cancel: the request goes on the control lane
// beside the upload, and its reply ends the upload by the state it reports (the upload may have
// finished before the cancel reached it). Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/SyncFlow.h"

class CorvalenCancelFlow {
 public:
  CorvalenCancelFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenSyncFlow& upload)
      : host(host), cloud(cloud), upload(upload) {}

  // The flash's Cancel: once per upload, and only while one runs.
  void click();
  // The flash's Cancel while an upload runs: enabled until a cancel is asked for.
  CorvalenControlRule control() const;

 private:
  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenSyncFlow& upload;
};
