#include "plugin/web/WebViewReplyRelay.h"

#include "plugin/web/WebViewReaderWait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "internal/testing/blocked_thread.h"

namespace {

// The child's side and the view's side of a relay, as the view and its child see them.
class RelayPipes {
 public:
  RelayPipes() {
    int fromChild[2];
    int toView[2];
    EXPECT_EQ(::pipe(fromChild), 0);
    EXPECT_EQ(::pipe(toView), 0);
    child = fromChild[1];
    view = toView[0];
    relay = std::make_unique<pelmo::WebViewReplyRelay>(fromChild[0], toView[1]);
  }
  ~RelayPipes() {
    relay.reset();
    if (child >= 0) ::close(child);
    ::close(view);
  }

  void childSendsWindow(unsigned long window) { ASSERT_EQ(::write(child, &window, sizeof window), 8); }
  void childSends(const std::string& json) {
    const size_t length = json.size();
    ASSERT_EQ(::write(child, &length, sizeof length), 8);
    ASSERT_EQ(::write(child, json.data(), json.size()), static_cast<ssize_t>(json.size()));
  }
  void childExits() {
    ::close(child);
    child = -1;
  }

  // The bytes the view can read within `waitMs`; "<eof>" at an end of file.
  std::string viewReads(size_t size, int waitMs = 5000) {
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (bytes.size() < size && std::chrono::steady_clock::now() < end) {
      pollfd fd{view, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(view, buffer, std::min(sizeof buffer, size - bytes.size()));
      if (got == 0) return bytes + "<eof>";
      if (got > 0) bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  // The JSON of the next frame the view reads, or "" when none comes within `waitMs`.
  std::string viewReadsReply(int waitMs = 5000) {
    const auto header = viewReads(sizeof(size_t), waitMs);
    if (header.size() != sizeof(size_t)) return "";
    size_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    return viewReads(length);
  }

  std::unique_ptr<pelmo::WebViewReplyRelay> relay;

 private:
  int child = -1;
  int view = -1;
};

TEST(WebViewReplyRelayTest, PassesOnOnlyRepliesTheViewAnswersWithACallback) {
  const struct {
    const char* json;
    bool reaches;
  } cases[] = {
      {R"({"cmd":"pageFinishedLoading","params":{"url":"http://127.0.0.1:1/t/"}})", true},
      {R"({"cmd":"pageAboutToLoad","params":{"url":"about:blank","decision_id":140234}})", true},
      {R"({"cmd":"pageAboutToLoad","params":{"url":"about:blank","decision_id":0}})", false},
      {R"({"cmd":"pageAboutToLoad","params":{"url":"about:blank"}})", false},
      {R"({"cmd":"pageLoadHadNetworkError","params":{"error":"refused"}})", true},
      {R"({"cmd":"newWindowAttemptingToLoad","params":{"url":"https://example.invalid/"}})", true},
      {R"({"cmd":"windowCloseRequest"})", true},
      {R"({"cmd":"somethingNew"})", false},
      {R"([1,2])", false},
      {R"({"cmd":)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmo::WebViewReplyRelay::reachesCallback(c.json), c.reaches) << c.json;
}

TEST(WebViewReplyRelayTest, CountsWhatItPassesOnAndStopsForGood) {
  RelayPipes pipes;
  pipes.childSendsWindow(0x2a00007ul);
  const auto window = pipes.viewReads(8);
  ASSERT_EQ(window.size(), 8u);
  unsigned long id = 0;
  std::memcpy(&id, window.data(), 8);
  EXPECT_EQ(id, 0x2a00007ul);

  const std::string loaded = R"({"cmd":"pageFinishedLoading","params":{"url":"about:blank"}})";
  pipes.childSends(R"({"cmd":"somethingNew"})");
  pipes.childSends(loaded);
  pipes.childSends(loaded);
  EXPECT_EQ(pipes.viewReadsReply(), loaded) << "a reply without a callback is dropped, not passed on";
  EXPECT_EQ(pipes.viewReadsReply(), loaded);
  const int passed = pipes.relay->stopPassing();
  EXPECT_EQ(passed, 2);

  // After the stop the child is still read (it must never block on a full pipe) but nothing
  // reaches the view, and the count the owner was given holds.
  const std::string big(200000, 'x');
  pipes.childSends(R"({"cmd":"pageLoadHadNetworkError","params":{"error":")" + big + R"("}})");
  pipes.childSends(loaded);
  EXPECT_EQ(pipes.viewReadsReply(300), "");
  EXPECT_EQ(pipes.relay->stopPassing(), passed);
}

// A child that dies before it sent its window would leave the view's construction waiting for
// ever: the view reads an end of file instead. After the window, the view's pipe stays open (its
// reader spins on an end of file) until the relay is destroyed.
TEST(WebViewReplyRelayTest, AChildGoneBeforeItsWindowEndsTheViewsWait) {
  {
    RelayPipes pipes;
    pipes.childExits();
    EXPECT_EQ(pipes.viewReads(8), "<eof>");
  }
  {
    RelayPipes pipes;
    pipes.childSendsWindow(7);
    ASSERT_EQ(pipes.viewReads(8).size(), 8u);
    pipes.childExits();
    EXPECT_EQ(pipes.viewReads(1, 300), "");
  }
}

// The view's reader polls its wake-up pipe and the replies' pipe with no time-out in a loop: while
// a relay serves the view, that poll waits until one is readable instead of returning at once.
// The view's descriptors, which the library never closes, go with the relay.
TEST(WebViewReplyRelayTest, TheViewsReaderWaitsAndItsDescriptorsCloseWithTheRelay) {
  int wake[2];
  int replies[2];
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::pipe(replies), 0);
  auto zeroPoll = [&] {
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {replies[0], POLLIN, 0}};
    return ::poll(fds, 2, 0);
  };
  // Not a view's reader: answered at once.
  EXPECT_EQ(zeroPoll(), 0);

  RelayPipes pipes;
  pipes.relay->setViewReader(replies[0]);
  // The reply comes only once this thread sleeps in its poll of no time-out: the poll waited.
  const pid_t polling = testing_support::currentThreadId();
  std::thread reply([&] {
    EXPECT_TRUE(testing_support::waitUntilAsleep(polling));
    const char byte = 1;
    EXPECT_EQ(::write(replies[1], &byte, 1), 1);
  });
  const int ready = zeroPoll();
  reply.join();
  EXPECT_EQ(ready, 1);

  pipes.relay->closeAfterView({wake[0], wake[1], replies[0], replies[1]});
  pipes.relay.reset();
  EXPECT_FALSE(pelmo::isViewReader(replies[0]));
  for (int fd : {wake[0], wake[1], replies[0], replies[1]}) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
}

}  // namespace
