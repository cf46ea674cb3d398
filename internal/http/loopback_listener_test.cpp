#include "internal/http/loopback_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tamsel::local_http {
namespace {

// The system's choice cannot be steered, so the case where it lands on the avoided port is made
// by asking for that port outright: the listener must end up elsewhere.
TEST(LoopbackListenerTest, NeverListensOnTheAvoidedPort) {
  const LoopbackListener probe = listenOnLoopback(0, 0);
  ASSERT_GE(probe.fd, 0);
  const std::uint16_t avoided = probe.port;
  ::close(probe.fd);

  const LoopbackListener listener = listenOnLoopback(avoided, avoided);
  ASSERT_GE(listener.fd, 0);
  EXPECT_NE(listener.port, avoided);
  EXPECT_NE(listener.port, 0);
  ::close(listener.fd);

  // A requested port that is free and not avoided is taken as asked.
  const LoopbackListener asked = listenOnLoopback(avoided, 0);
  ASSERT_GE(asked.fd, 0);
  EXPECT_EQ(asked.port, avoided);
  ::close(asked.fd);
}

}  // namespace
}  // namespace tamsel::local_http
