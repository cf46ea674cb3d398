#include "internal/http/request_framing.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>
#include <limits>

#include "internal/http/request_head.h"

namespace tamsel::local_http {

namespace http = boost::beast::http;

RequestFraming::RequestFraming(FramingLimits limits) : limits_(limits) {
  onChunk_ = [this](std::uint64_t size, boost::beast::string_view, boost::system::error_code&) {
    declared_ = size > std::numeric_limits<std::uint64_t>::max() - declared_ ? std::numeric_limits<std::uint64_t>::max()
                                                                               : declared_ + size;
    // The parser counts each chunk off its limit: a truncated body gets the whole limit back, so
    // a chunk size near 2^64 after a first chunk is cut like any body past the limit, not refused.
    if (limits_.excess == Excess::kTruncate) parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  };
}

RequestFraming::Step RequestFraming::begin() {
  // A body left unread (refused on its header, or past the limit) would be read as the next
  // request: the connection cannot go on.
  if (phase_ == Phase::kUnusable || (parser_ && !parser_->is_done())) {
    phase_ = Phase::kUnusable;
    held_.clear();
    return Step::kClosed;
  }
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
  // A Content-Length past the limit is then refused as its header ends, a chunk at its size line.
  parser_->body_limit(limits_.excess == Excess::kRefuse ? limits_.bodyBytes
                                                        : std::numeric_limits<std::uint64_t>::max());
  parser_->eager(false);
  parser_->on_chunk_header(onChunk_);
  declared_ = 0;
  headerSeen_ = 0;
  refusal_ = 0;
  phase_ = Phase::kHeader;
  return parse();
}

std::span<char> RequestFraming::space(std::size_t most) {
  if (phase_ == Phase::kUnusable) return {};
  const std::size_t room = limits_.heldBytes > held_.size() ? limits_.heldBytes - held_.size() : 0;
  pending_ = std::min(most, room);
  const std::size_t at = held_.size();
  held_.resize(at + pending_);
  return {held_.data() + at, pending_};
}

RequestFraming::Step RequestFraming::received(std::size_t count) {
  held_.resize(held_.size() - pending_ + std::min(count, pending_));
  pending_ = 0;
  return parse();
}

RequestFraming::Step RequestFraming::readBody() {
  if (phase_ != Phase::kDecision) return refuse(400);
  if (parser_->is_done()) {
    phase_ = Phase::kDone;
    return Step::kComplete;
  }
  // What will be kept of a declared length, and no more.
  if (const auto length = parser_->content_length()) {
    body().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, limits_.bodyBytes)));
  }
  parser_->eager(true);
  phase_ = Phase::kBody;
  return parse();
}

RequestFraming::Step RequestFraming::refuse(int status) {
  refusal_ = status;
  phase_ = Phase::kUnusable;
  held_.clear();
  return Step::kRefused;
}

RequestFraming::Step RequestFraming::parse() {
  // Bytes handed in while no part of a request is being read wait for the next begin().
  switch (phase_) {
    case Phase::kHeader:
    case Phase::kBody:
      break;
    case Phase::kDecision:
      return Step::kHeader;
    case Phase::kDone:
      return Step::kComplete;
    case Phase::kUnusable:
      held_.clear();
      return Step::kClosed;
  }
  while (true) {
    boost::system::error_code error = http::error::need_more;
    std::size_t used = 0;
    if (!held_.empty()) {
      try {
        used = parser_->put(boost::asio::buffer(held_.data(), held_.size()), error);
      } catch (const std::exception&) {
        // Beast throws on a field it cannot store (64 KiB or more): a bad request like any other.
        return refuse(400);
      }
      held_.erase(0, used);
      if (phase_ == Phase::kHeader) headerSeen_ += used;
    }
    if (error && error != http::error::need_more) {
      const int status = statusForParseError(error);
      return refuse(status == 0 ? 400 : status);
    }
    // The parser limits the request line and the fields apart when it gets both in one piece, so
    // a header twice the limit would pass when it arrives at once: the whole header is counted.
    const auto headerTooLarge = statusForParseError(http::error::header_limit);
    if (phase_ == Phase::kHeader && parser_->is_header_done()) {
      if (headerSeen_ > limits_.headerBytes) return refuse(headerTooLarge);
      if (const int status = framingRefusal(header())) return refuse(status);
      phase_ = Phase::kDecision;
      return Step::kHeader;
    }
    if (phase_ == Phase::kBody) {
      auto& text = parser_->get().body();
      const std::uint64_t declared = parser_->chunked() ? declared_ : parser_->content_length().value_or(0);
      // Only with Excess::kTruncate: the parser refuses the excess itself otherwise.
      if (declared > limits_.bodyBytes && text.size() >= limits_.bodyBytes) {
        text.resize(limits_.bodyBytes);
        phase_ = Phase::kUnusable;
        held_.clear();
        return Step::kOverLimit;
      }
      if (parser_->is_done()) {
        phase_ = Phase::kDone;
        return Step::kComplete;
      }
    }
    if (used == 0 || held_.empty()) {
      if (phase_ == Phase::kHeader && headerSeen_ + held_.size() >= limits_.headerBytes) return refuse(headerTooLarge);
      // What is held must grow for the parser to go on: a header, chunk line or trailer too large.
      if (held_.size() >= limits_.heldBytes) return refuse(statusForParseError(http::error::buffer_overflow));
      return Step::kMore;
    }
  }
}

}  // namespace tamsel::local_http
