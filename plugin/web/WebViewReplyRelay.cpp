#include "plugin/web/WebViewReplyRelay.h"

#include <juce_core/juce_core.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/runtime/FileDescriptors.h"
#include "plugin/web/WebViewReaderWait.h"

namespace pelmo {

namespace {

// Far above any reply the child sends (a URL, an error text): a larger frame means the stream is
// broken, and the view could not read it either.
constexpr size_t kLargestReply = 16u << 20;

}  // namespace

WebViewReplyRelay::WebViewReplyRelay(int fromChildIn, int toViewIn) : fromChild(fromChildIn), toView(toViewIn) {
  // Writes wait in poll, where the destructor's wake-up reaches them; a blocking write would not.
  ::fcntl(toView, F_SETFL, ::fcntl(toView, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  thread = std::thread([this] { run(); });
}

WebViewReplyRelay::~WebViewReplyRelay() {
  if (wake[1] >= 0) {
    const char byte = 0;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread.joinable()) thread.join();
  forgetViewReader(viewReader);
  for (int& fd : viewDescriptors) corvalenCloseIfOpen(fd);
  corvalenCloseIfOpen(fromChild);
  corvalenCloseIfOpen(toView);
  corvalenCloseIfOpen(wake[0]);
  corvalenCloseIfOpen(wake[1]);
}

void WebViewReplyRelay::setViewReader(int fd) {
  forgetViewReader(viewReader);
  viewReader = fd;
  watchViewReader(fd);
}

int WebViewReplyRelay::stopPassing() {
  const std::lock_guard<std::mutex> lock(mutex);
  stopped = true;
  return passed;
}

bool WebViewReplyRelay::reachesCallback(std::string_view json) {
  // Parsed as the view parses it, so both agree on what a frame holds.
  const auto object = juce::JSON::fromString(juce::String(json.data(), json.size()));
  if (object.isVoid()) return false;
  const auto command = object.getProperty("cmd", {}).toString();
  if (command == "pageAboutToLoad") {
    // The view asks its owner only about a navigation waiting for a decision.
    const juce::int64 decision = object.getProperty("params", {}).getProperty("decision_id", juce::var(0));
    return decision != 0;
  }
  return command == "pageFinishedLoading" || command == "windowCloseRequest" ||
         command == "newWindowAttemptingToLoad" || command == "pageLoadHadNetworkError";
}

bool WebViewReplyRelay::readFully(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    pollfd fds[2] = {{fromChild, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, wake[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const ssize_t got = ::read(fromChild, bytes, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WebViewReplyRelay::writeFully(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    pollfd fds[2] = {{toView, POLLOUT, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, wake[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const ssize_t put = ::write(toView, bytes, size);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void WebViewReplyRelay::run() {
  // The view's construction waits for the child's window id; a child that dies before sending it
  // must end that wait with an end of file (the view then gives up on the child).
  unsigned long window = 0;
  if (!readFully(&window, sizeof window)) {
    corvalenCloseIfOpen(toView);
    windowDone = true;
    return;
  }
  const bool windowPassed = writeFully(&window, sizeof window);
  windowDone = true;
  if (!windowPassed) return;
  std::vector<char> frame;
  for (;;) {
    size_t length = 0;
    if (!readFully(&length, sizeof length) || length > kLargestReply) return;
    frame.resize(sizeof length + length);
    std::memcpy(frame.data(), &length, sizeof length);
    if (!readFully(frame.data() + sizeof length, length)) return;
    if (!reachesCallback(std::string_view(frame.data() + sizeof length, length))) continue;
    {
      // Counted before it is written: once stopPassing() has answered, nothing more is written.
      const std::lock_guard<std::mutex> lock(mutex);
      if (stopped) continue;
      ++passed;
    }
    if (!writeFully(frame.data(), frame.size())) return;
  }
}

}  // namespace pelmo
