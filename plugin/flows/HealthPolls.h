// The two polls that keep the window's picture of the outside world: the helper's health (which
// also starts the helper when nothing answers) and the project's cloud status. Both are keyed
// polls, so every window of the process shares one request and a fresh enough answer. Each owns
// its request in flight; the window shows the answers. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/HelperRestartFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/helper/HelperResult.h"

using CorvalenPollAnswer = std::function<void(const CorvalenHelperResult&)>;

class CorvalenHealthPoll {
 public:
  // `helper` locates the helper to start when nothing answers; `show` shows each answer.
  CorvalenHealthPoll(CorvalenFlowHost& host, const CorvalenHelperRestartFlow& restart,
                     std::function<juce::File()> helper, CorvalenPollAnswer show)
      : host(host), restart(restart), helper(std::move(helper)), show(std::move(show)) {}

  // Asks for the helper's health, unless a request is in flight or a restart runs.
  void request();

  bool inFlight = false;

 private:
  CorvalenFlowHost& host;
  const CorvalenHelperRestartFlow& restart;
  std::function<juce::File()> helper;
  CorvalenPollAnswer show;
};

class CorvalenCloudStatusPoll {
 public:
  // `show` shows an answer for the folder, project and transfer of its request.
  CorvalenCloudStatusPoll(CorvalenFlowHost& host, const CorvalenTransferDisplay& transfer, CorvalenPollAnswer show)
      : host(host), transfer(transfer), show(std::move(show)) {}

  // Asks for the folder's cloud status, with the helper online, a connected account and no
  // remote-project request running; `allowCached`: a recent answer will do (fresher while a
  // transfer runs).
  void request(bool allowCached);

  // A request is in flight, sent in this transfer generation: one of an earlier generation no
  // longer holds back the next (its answer is dropped). Set by `request` and its answer; the
  // window clears it when it starts a new project generation, as the poll's own test does.
  bool inFlight = false;
  uint64_t transferGeneration = 0;

 private:
  CorvalenFlowHost& host;
  const CorvalenTransferDisplay& transfer;
  CorvalenPollAnswer show;
};
