// What the cloud flows are given besides their host: where their requests go (the work queue, or
// a test's stand-in), where their replies go (the folder's cloud link, the one way a reply
// changes the window's cloud state), and the sign-in that a cloud action without an account
// starts. Message thread only.
#pragma once

#include <functional>
#include <utility>

#include "plugin/cloud/CloudRequest.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

// Why a cloud reply is applied: a flow's own request, a status poll, or an upload's reply (a
// confirmed sync shields the state from stale polls for a while).
enum class CorvalenCloudReplyOrigin { userAction, statusPoll, sync };

class CorvalenCloudCalls {
 public:
  using Send = std::function<void(const CorvalenCloudRequest& request, CorvalenFlowHost::Completion completion)>;
  using ApplyReply = std::function<void(const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin)>;

  CorvalenCloudCalls(CorvalenFlowHost& host, ApplyReply applyReply, std::function<void()> connectAccount)
      : host(host), applyReply(std::move(applyReply)), connectAccount(std::move(connectAccount)) {}

  // Sends a cloud request through `sender` when one is set, else on the host's work queue (the
  // control lane when `urgent`); its reply is stamped as runAsync's.
  void send(const CorvalenCloudRequest& request, CorvalenFlowHost::Completion completion) const;
  // Applies a flow's reply to the window's cloud state; a reply of another project changes nothing.
  void apply(const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin) const {
    if (applyReply) applyReply(reply, origin);
  }
  // A cloud action without a connected account: the browser sign-in starts.
  void signIn() const {
    if (connectAccount) connectAccount();
  }

  // Where requests go instead of the work queue, when a test sets it.
  Send sender;

 private:
  CorvalenFlowHost& host;
  ApplyReply applyReply;
  std::function<void()> connectAccount;
};
