// Connections of a local program that each send the first bytes of a request (or none) and then
// hold on, opening a new one at once whenever the server closes one: what keeps a server's lobby
// of connections waiting for their first header full. Loopback IPv4 only.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LobbyFlood {
 public:
  // Opens `connections` connections to "127.0.0.1:port" and sends `opening` on each.
  LobbyFlood(std::string address, std::string opening, int connections);
  ~LobbyFlood();
  LobbyFlood(const LobbyFlood&) = delete;
  LobbyFlood& operator=(const LobbyFlood&) = delete;

  // From now on a thread of its own opens again, at once, any connection the server closes, until
  // the flood is destroyed.
  void keepUp();
  // Connections the server has closed so far (each was opened again).
  int closedByServer() const { return closed_.load(); }

 private:
  // Opens the connection anew (closing the old one) and sends the opening; -1 when it cannot.
  int open();

  std::string address_;
  std::string opening_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

}  // namespace testing_support
