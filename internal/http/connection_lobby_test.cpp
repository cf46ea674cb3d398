#include "internal/http/connection_lobby.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamsel::local_http {
namespace {

using Progress = ConnectionLobby::Progress;

// Past its limit the lobby gives up what has made the least progress, the oldest first, and a
// preferred connection last of all; the newcomer is never the one given up.
TEST(ConnectionLobbyTest, GivesUpTheLeastProgressOldestFirst) {
  ConnectionLobby lobby(4);
  EXPECT_EQ(lobby.add(1), std::nullopt);
  EXPECT_EQ(lobby.add(2), std::nullopt);
  EXPECT_EQ(lobby.add(3), std::nullopt);
  EXPECT_EQ(lobby.add(4), std::nullopt);
  lobby.advance(1, Progress::kPreferred);
  lobby.advance(2, Progress::kArrived);
  lobby.advance(3, Progress::kSending);
  lobby.advance(3, Progress::kSilent);  // never back
  EXPECT_EQ(lobby.add(5), 4u);  // silent
  EXPECT_EQ(lobby.add(6), 5u);  // the newer silent one: the oldest silent went before
  EXPECT_EQ(lobby.add(7), 6u);
  lobby.advance(7, Progress::kSending);
  EXPECT_EQ(lobby.add(8), 3u);  // the older of two sending
  EXPECT_EQ(lobby.leastProgress(Progress::kSending), 8u);
  lobby.advance(8, Progress::kArrived);
  EXPECT_EQ(lobby.leastProgress(Progress::kSending), 7u);
  lobby.advance(7, Progress::kArrived);
  EXPECT_EQ(lobby.leastProgress(Progress::kSending), std::nullopt);
  EXPECT_EQ(lobby.add(9), 2u);  // every one has arrived: the oldest arrival
  lobby.advance(9, Progress::kPreferred);
  lobby.advance(8, Progress::kPreferred);
  lobby.advance(7, Progress::kPreferred);
  EXPECT_EQ(lobby.add(10), 1u);  // all preferred: the oldest still goes, the lobby stays bounded
  EXPECT_EQ(lobby.size(), 4u);
}

// Arrivals take places preferred first, then in the order their headers arrived; one that ended
// in the lobby takes none.
TEST(ConnectionLobbyTest, PreferredArrivalsFirstThenInOrder) {
  ConnectionLobby lobby(10);
  for (ConnectionLobby::Id id = 1; id <= 5; ++id) lobby.add(id);
  lobby.advance(3, Progress::kArrived);
  lobby.advance(1, Progress::kArrived);
  lobby.advance(5, Progress::kPreferred);
  lobby.advance(2, Progress::kArrived);
  lobby.advance(4, Progress::kPreferred);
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
