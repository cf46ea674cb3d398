// The window's account: the process-wide session's state as this window shows it (state, names,
// picture, the browser sign-in in progress) and the account chip's flows (sign-in, sign-out).
// Every result the session publishes reaches `apply` before the completion of a sign-in or
// sign-out adds its flash; every window of the process applies the same results. Sign-in happens
// in the browser; the same link goes to the clipboard as a fallback. Message thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

#include "plugin/runtime/Clipboard.h"

class CorvalenAccountSession;

class CorvalenAccountFlow {
 public:
  // The clipboard is asked for at each copy: the window's services may be replaced after it is made.
  using Clipboard = std::function<CorvalenClipboard&()>;
  CorvalenAccountFlow(CorvalenFlowHost& host, std::shared_ptr<CorvalenAccountSession> session, Clipboard clipboard)
      : host(host), session(std::move(session)), clipboard(std::move(clipboard)) {}

  // The account chip's click: the account menu (with "Disconnect account") for a known account,
  // the sign-in link again while a browser sign-in waits, else a new sign-in.
  void chipClicked();
  // Starts the browser sign-in (a cloud action without a connected account starts it too).
  void connect();
  void signOut();
  // Brings one result of the session into the window's account.
  void apply(const CorvalenHelperResult& result);

  // The account as the window shows it. Set by the flow from the session's answers, and public so
  // the window's rules can be checked one by one: a test stages an account as an answer would
  // leave it by writing the fields from `state` to `avatar` and `message`; only the flow writes
  // `pictureLoading` and the sign-in's fields (`loginId`, `browserUrl`, `signInPending`).
  AccountState state = AccountState::checking;
  juce::String stateName = "checking";
  // The session answered with a state of its own (not "checking" nor a remembered account).
  bool stateConfirmed = false;
  juce::String displayName;
  juce::String username;
  juce::String email;
  juce::String avatarUrl;
  juce::Image avatar;
  bool pictureLoading = false;  // the picture of `avatarUrl` is asked for and has not arrived
  juce::String message;
  juce::String loginId;
  juce::String browserUrl;
  bool signInPending = false;  // a browser sign-in started and has not ended

 private:
  void requestAvatar();

  CorvalenFlowHost& host;
  std::shared_ptr<CorvalenAccountSession> session;
  Clipboard clipboard;
  // The session's completions hold a weak reference: none runs after the flow is gone.
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
