/*
 * Treats the unprivileged ports below and above the ephemeral range as one run of indexes, draws
 * from it at random and returns the first port that a trial bind accepts.
 */
#include "plugin/testhost/HelperPortPick.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace pelmo_testhost {

namespace {

constexpr int kFixedHelperPort = 47831;
constexpr int kLowestUnprivileged = 1024;
constexpr int kHighest = 65535;
constexpr int kAttempts = 64;

bool bindsOnLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

int helperPortOutsideEphemeralRange() {
  // Linux's default range when the file cannot be read.
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Both numbers must parse and be in order, otherwise the defaults stay.
  if (int first = 0, last = 0; range >> first >> last && first <= last) {
    low = first;
    high = last;
  }
  const int below = low > kLowestUnprivileged ? low - kLowestUnprivileged : 0;
  const int above = high < kHighest ? kHighest - high : 0;
  // An empty run would give the distribution below an upper bound of -1, which it does not allow.
  if (below + above == 0) return 0;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, below + above - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int index = pick(random);
    // With 32768 to 60999, below is 31744: index 31743 gives port 32767, and index 31744 skips the
    // range to 61000.
    const int port = index < below ? kLowestUnprivileged + index : high + 1 + (index - below);
    if (port != kFixedHelperPort && bindsOnLoopback(port)) return port;
  }
  return 0;
}

}  // namespace pelmo_testhost
