// Sends that end: a local server's reply goes out whole before a deadline or its connection is
// given up. A peer that stops reading fills the socket's buffers; a plain blocking send would
// then hold the connection's thread for as long as that peer likes.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace tamsel::local_http {

// Writes every byte to the connected socket `fd` before `deadline` (the socket may be blocking or
// not); false when the peer is gone, the socket fails or the deadline passes first. Never raises
// SIGPIPE. `onFull`, when given, is called the first time the socket takes no more (the peer is
// not reading as fast as we write); when it returns false the send gives up at once.
bool sendBefore(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& onFull = {});

}  // namespace tamsel::local_http
