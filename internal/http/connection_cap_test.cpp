#include "internal/http/connection_cap.h"

#include <gtest/gtest.h>

namespace tamsel::local_http {
namespace {

using Phase = ConnectionCap::Phase;
using namespace std::chrono_literals;
const ConnectionCap::Clock::time_point kStart{};

// Stalled readers go first, then connections that had a request answered, then new ones, each
// oldest first; a running request never goes.
TEST(ConnectionCapTest, ClosesStalledThenServedThenNewNeverKept) {
  ConnectionCap cap(6, 0s);
  const auto plugIn = cap.open(kStart);
  const auto handling = cap.open(kStart);
  const auto pipelining = cap.open(kStart);
  const auto stalledFirst = cap.open(kStart);
  const auto stalledSecond = cap.open(kStart);
  const auto newer = cap.open(kStart);
  ASSERT_TRUE(cap.setPhase(handling, Phase::kKept));
  ASSERT_TRUE(cap.setPhase(pipelining, Phase::kServed));
  ASSERT_TRUE(cap.setPhase(stalledFirst, Phase::kStalled));
  ASSERT_TRUE(cap.setPhase(stalledSecond, Phase::kStalled));
  EXPECT_TRUE(cap.full());
  EXPECT_EQ(cap.inPhase(Phase::kStalled), 2u);

  EXPECT_EQ(cap.closeForRoom(kStart), stalledFirst);
  EXPECT_FALSE(cap.full());
  EXPECT_EQ(cap.closeForRoom(kStart), stalledSecond);
  EXPECT_EQ(cap.closeForRoom(kStart), pipelining);
  EXPECT_EQ(cap.closeForRoom(kStart), plugIn);
  EXPECT_EQ(cap.closeForRoom(kStart), newer);
  EXPECT_EQ(cap.closeForRoom(kStart), std::nullopt);  // only the running request is left
  EXPECT_EQ(cap.counted(), 1u);

  // A connection closed for room learns it at its next step; its end is not counted twice.
  EXPECT_FALSE(cap.setPhase(plugIn, Phase::kKept));
  for (const auto id : {plugIn, pipelining, stalledFirst, stalledSecond, newer}) cap.close(id);
  EXPECT_EQ(cap.counted(), 1u);
  cap.close(handling);
  EXPECT_EQ(cap.counted(), 0u);
}

// Entering a phase again makes a connection the newest of it: a connection that keeps being
// served goes after one that has waited since.
TEST(ConnectionCapTest, ANewPhaseStartsTheWaitAgain) {
  ConnectionCap cap(2, 0s);
  const auto older = cap.open(kStart);
  const auto newer = cap.open(kStart);
  ASSERT_TRUE(cap.setPhase(older, Phase::kServed));
  ASSERT_TRUE(cap.setPhase(newer, Phase::kServed));
  ASSERT_TRUE(cap.setPhase(older, Phase::kKept));
  ASSERT_TRUE(cap.setPhase(older, Phase::kServed));
  EXPECT_EQ(cap.closeForRoom(kStart), newer);
}

// A new connection is not closed within its grace, however many newcomers want its place: its
// request is read first. Past the grace a silent one goes like any other.
TEST(ConnectionCapTest, NewConnectionsHaveTheirGrace) {
  ConnectionCap cap(2, 2s);
  const auto silent = cap.open(kStart);
  const auto plugIn = cap.open(kStart + 1s);
  ConnectionCap::Clock::time_point retry;
  EXPECT_EQ(cap.closeForRoom(kStart + 1500ms, &retry), std::nullopt);
  EXPECT_EQ(retry, kStart + 2s);
  EXPECT_EQ(cap.closeForRoom(kStart + 2s, &retry), silent);
  EXPECT_EQ(cap.closeForRoom(kStart + 2s, &retry), std::nullopt);
  EXPECT_EQ(retry, kStart + 3s);
  // Once it has been served it can go at once.
  ASSERT_TRUE(cap.setPhase(plugIn, Phase::kServed));
  EXPECT_EQ(cap.closeForRoom(kStart + 2s, &retry), plugIn);
  ConnectionCap kept(1, 2s);
  ASSERT_TRUE(kept.setPhase(kept.open(kStart), Phase::kKept));
  EXPECT_EQ(kept.closeForRoom(kStart + 1h, &retry), std::nullopt);
  EXPECT_EQ(retry, ConnectionCap::Clock::time_point::max());
}

// A paced connection (a program the server does not prefer, between two of its requests) goes
// only for a preferred newcomer, after the stalled and served ones: programs without the token
// cannot close each other's places by reconnecting, and the plug-in still finds one.
TEST(ConnectionCapTest, PacedConnectionsGoOnlyForAPreferredNewcomer) {
  ConnectionCap cap(3, 0s);
  const auto pacedFirst = cap.open(kStart);
  const auto pacedSecond = cap.open(kStart);
  const auto served = cap.open(kStart);
  ASSERT_TRUE(cap.setPhase(pacedFirst, Phase::kPaced));
  ASSERT_TRUE(cap.setPhase(pacedSecond, Phase::kPaced));
  ASSERT_TRUE(cap.setPhase(served, Phase::kServed));
  EXPECT_EQ(cap.closeForRoom(kStart, nullptr, true), served);
  ConnectionCap::Clock::time_point retry;
  EXPECT_EQ(cap.closeForRoom(kStart, &retry), std::nullopt);
  EXPECT_EQ(retry, ConnectionCap::Clock::time_point::max());
  EXPECT_EQ(cap.closeForRoom(kStart, nullptr, true), pacedFirst);
  EXPECT_EQ(cap.closeForRoom(kStart, nullptr, true), pacedSecond);
}

}  // namespace
}  // namespace tamsel::local_http
