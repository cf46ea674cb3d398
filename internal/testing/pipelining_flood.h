// Connections of a local program that pipelines one request again and again and never reads a
// reply: the attack that once took the helper away. Small buffers on our side make the server's
// replies back up after a few hundred requests. Loopback IPv4 only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PipeliningFlood {
 public:
  // Opens `connections` connections to "127.0.0.1:port".
  PipeliningFlood(std::string address, std::string request, int connections);
  ~PipeliningFlood();
  PipeliningFlood(const PipeliningFlood&) = delete;
  PipeliningFlood& operator=(const PipeliningFlood&) = delete;

  // Sends on every connection whenever it takes more, opening again any the server closes, until
  // the condition holds; false when it did not within the limit.
  bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
  // Established connections whose local port is `port` that hold bytes their peer has not taken
  // (read from /proc/net/tcp): on the server's side, replies backed up behind a peer that does
  // not read.
  static int backedUpSockets(int port);
  // From now on a thread of its own keeps every connection full and opens again any connection
  // the server closes, until the flood is destroyed.
  void keepUp();
  // Connections the server has closed so far (each was opened again).
  int closedByServer() const { return closed_.load(); }
  // True when the server closes (or resets) any connection within the limit; the flood itself
  // opens none again meanwhile.
  bool anyClosedWithin(std::chrono::milliseconds limit);

 private:
  struct Connection {
    int fd = -1;
    size_t offset = 0;  // where in the batch the next send starts
  };
  void open(Connection& connection);
  // Sends what the connection takes; false when the server has closed it.
  bool pump(Connection& connection);
  void reopenIfClosed(Connection& connection, short revents);

  std::string address_;
  std::string batch_;
  std::vector<Connection> connections_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

}  // namespace testing_support
