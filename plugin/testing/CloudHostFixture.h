// A cloud flow's host without a window: a linked project in the given cloud state, a connected
// account and an online helper, with replies made to order.
#pragma once

#include <gtest/gtest.h>

#include "plugin/testing/FakeFlowHost.h"

namespace pelmo_testing {

class CloudHostFixture : public ::testing::Test {
 protected:
  explicit CloudHostFixture(CloudState initial) : initial(initial) {}

  void SetUp() override {
    host.folder = " /Songs/Demo ";
    auto& facts = host.windowFacts;
    facts.helperOnline = true;
    facts.hasProjectFolder = true;
    facts.statusLoaded = true;
    facts.accountConnected = true;
    facts.hasRemoteProjectId = true;
    setState(initial);
  }
  void setState(CloudState state) {
    host.windowFacts.cloudState = state;
    host.windowFacts.cloudStateName = corvalenStateDetail::stateName(cloudStateNames, state);
  }
  // A reply that came (a refusal with HTTP 502), or one that never did.
  static CorvalenHelperResult reply(bool ok, CloudState state) {
    CorvalenHelperResult result;
    result.ok = ok;
    result.httpStatus = ok ? 200 : 502;
    result.cloudState = state;
    result.cloudStateName = corvalenStateDetail::stateName(cloudStateNames, state);
    return result;
  }
  static CorvalenHelperResult lost() {
    CorvalenHelperResult result;
    result.httpStatus = 0;
    return result;
  }

  // A sync or pull button and its chevron as a case of their rule's table expects them.
  static void expectSplitRule(const CorvalenSplitControlRule& rule, bool visible, bool enabled, bool ready,
                              bool accent, bool menuEnabled, bool busy, const char* tooltip, const char* menuTooltip) {
    EXPECT_EQ(rule.action.visible, visible);
    EXPECT_EQ(rule.menu.visible, visible);
    EXPECT_EQ(rule.action.enabled, enabled);
    EXPECT_EQ(rule.ready, ready);
    EXPECT_EQ(rule.accent, accent);
    EXPECT_EQ(rule.menu.enabled, menuEnabled);
    EXPECT_EQ(rule.busy, busy);
    EXPECT_EQ(rule.action.tooltip, tooltip);
    EXPECT_EQ(rule.menu.tooltip, menuTooltip);
  }

  FakeFlowHost host;

 private:
  CloudState initial;
};

}  // namespace pelmo_testing
