#include "internal/http/connection_lobby.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamsel::local_http {
namespace {

using namespace std::chrono_literals;
using Progress = ConnectionLobby::Progress;
using Clock = ConnectionLobby::Clock;

// A full lobby gives up, for a newcomer, the connection that has waited longest without a whole
// header once it has stayed the minimum stay, then a waiting arrival, never a preferred one; until
// then it gives up none, and says when it will.
TEST(ConnectionLobbyTest, GivesUpTheLongestUnheardOnceItsStayIsOver) {
  const auto t0 = Clock::now();
  ConnectionLobby lobby(4, 100ms);
  struct Step {
    const char* what;
    Clock::duration at;
    std::optional<ConnectionLobby::Id> givenUp;
  };
  lobby.add(1, t0);
  lobby.add(2, t0 + 10ms);
  lobby.add(3, t0 + 20ms);
  EXPECT_FALSE(lobby.full());
  lobby.add(4, t0 + 30ms);
  ASSERT_TRUE(lobby.full());
  EXPECT_EQ(lobby.nextRoom(), t0 + 100ms);
  for (const Step& step : {Step{"every stay running", 99ms, std::nullopt}, Step{"the first stay over", 100ms, 1},
                           Step{"long after", 10s, 1}}) {
    EXPECT_EQ(lobby.toGiveUp(t0 + step.at), step.givenUp) << step.what;
  }
  // Whether it sent a byte or not, the one accepted first goes first.
  lobby.remove(1);
  lobby.add(5, t0 + 200ms);
  EXPECT_EQ(lobby.toGiveUp(t0 + 200ms), 2u);
  // An arrival waiting for a place goes before a newcomer waits, once it has stayed too; a
  // preferred one never.
  lobby.advance(2, Progress::kArrived);
  lobby.advance(3, Progress::kPreferred);
  lobby.advance(4, Progress::kPreferred);
  EXPECT_EQ(lobby.toGiveUp(t0 + 210ms), 2u);
  EXPECT_EQ(lobby.nextRoom(), t0 + 110ms);
  lobby.remove(2);
  lobby.add(6, t0 + 220ms);
  lobby.advance(6, Progress::kArrived);
  EXPECT_EQ(lobby.toGiveUp(t0 + 250ms), std::nullopt);
  EXPECT_EQ(lobby.nextRoom(), t0 + 300ms);
  EXPECT_EQ(lobby.toGiveUp(t0 + 300ms), 5u);
  lobby.advance(5, Progress::kPreferred);
  EXPECT_EQ(lobby.toGiveUp(t0 + 300ms), std::nullopt);
  EXPECT_EQ(lobby.toGiveUp(t0 + 320ms), 6u);
  lobby.advance(5, Progress::kPreferred);
  lobby.advance(6, Progress::kPreferred);
  EXPECT_EQ(lobby.toGiveUp(t0 + 1h), std::nullopt);
  EXPECT_EQ(lobby.nextRoom(), Clock::time_point::max());
  EXPECT_EQ(lobby.oldestUnheard(), std::nullopt);
  EXPECT_EQ(lobby.size(), 4u);
}

// Out of descriptors the server closes the unheard connection accepted first, its stay over or
// not; an arrival is never taken for unheard.
TEST(ConnectionLobbyTest, OldestUnheardIgnoresTheStay) {
  const auto t0 = Clock::now();
  ConnectionLobby lobby(10, 1h);
  lobby.add(7, t0);
  lobby.add(3, t0 + 1ms);
  lobby.add(9, t0 + 2ms);
  EXPECT_EQ(lobby.oldestUnheard(), 7u);
  lobby.advance(7, Progress::kArrived);
  EXPECT_EQ(lobby.oldestUnheard(), 3u);
}

// Arrivals take places preferred first, then in the order their headers arrived; one that ended
// in the lobby takes none.
TEST(ConnectionLobbyTest, PreferredArrivalsFirstThenInOrder) {
  const auto t0 = Clock::now();
  ConnectionLobby lobby(10, kLobbyMinimumStay);
  for (ConnectionLobby::Id id = 1; id <= 5; ++id) lobby.add(id, t0);
  lobby.advance(3, Progress::kArrived);
  lobby.advance(1, Progress::kArrived);
  lobby.advance(5, Progress::kPreferred);
  lobby.advance(2, Progress::kArrived);
  lobby.advance(4, Progress::kPreferred);
  lobby.advance(4, Progress::kArrived);  // never back
  lobby.remove(2);
  lobby.remove(2);
  EXPECT_EQ(lobby.arrivals(), 4u);
  std::vector<ConnectionLobby::Id> order;
  std::vector<bool> preferred;
  while (lobby.hasArrival()) {
    preferred.push_back(lobby.preferredArrival());
    order.push_back(lobby.takeArrival());
  }
  EXPECT_EQ(order, (std::vector<ConnectionLobby::Id>{5, 4, 3, 1}));
  EXPECT_EQ(preferred, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(lobby.size(), 0u);
}

}  // namespace
}  // namespace tamsel::local_http
