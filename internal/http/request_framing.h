// Where a request ends, for both local HTTP servers (the helper's and the page bridge's): its
// header, then its body by one Content-Length or a lone "chunked" coding, within the server's
// limits. The servers only move bytes: each reads from its socket into space() and hands the count
// to received(); what the bytes mean is decided here, once, so a flaw in framing (a smuggled body,
// a trailer that never ends, a second Host field) is closed for both at once and a fuzz harness
// drives the very code the servers run.
//
// A request goes: begin() → kMore... → kHeader (the server decides on the header alone) →
// readBody() → kMore... → kComplete or kOverLimit. Any step may instead end in kRefused (answer
// refusal() and close the connection). A read that finds the stream ended, while kMore, ends
// the connection without an answer. Bytes after a request stay held for the next begin()
// (pipelined requests); after a request whose body was not read whole the connection must close.
//
// Memory stays bounded: at most heldBytes unparsed bytes are held, so a header, a chunk's size
// line or a trailer must fit in them whole (431 otherwise), and at most the body limit plus one
// read of body bytes is kept; nothing is reserved for a declared length past the limit.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/string_type.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "internal/http/unreserved_string_body.h"

namespace tamsel::local_http {

// What a server does with a body larger than its limit.
enum class Excess {
  // Refused with 413 as soon as it is known: a Content-Length past the limit when the header
  // ends, a chunk that would pass it at its size line.
  kRefuse,
  // The first bodyBytes bytes are kept and the request goes on, marked over the limit; the rest is
  // not read (the connection must close after the reply). A Content-Length or chunk of any size
  // is so, never refused for its size.
  kTruncate,
};

struct FramingLimits {
  // The request line and the fields.
  std::size_t headerBytes = 0;
  // Unparsed bytes held at once: at least headerBytes, and at most 64 KiB, so that no field of
  // 64 KiB (on which Beast throws) ever fits.
  std::size_t heldBytes = 0;
  // The body.
  std::size_t bodyBytes = 0;
  Excess excess = Excess::kRefuse;
};

class RequestFraming {
 public:
  enum class Step {
    kMore,       // more bytes are needed: read into space(), then call received()
    kHeader,     // the header is whole and its framing is sound: decide, then readBody() or not
    kComplete,   // the request is whole (body() when it had one)
    kOverLimit,  // (Excess::kTruncate) the body passes the limit: body() holds its first bytes
    kRefused,    // answer refusal() and close
    kClosed,     // begin() after a request that leaves the connection unusable: close
  };

  explicit RequestFraming(FramingLimits limits);
  RequestFraming(const RequestFraming&) = delete;
  RequestFraming& operator=(const RequestFraming&) = delete;

  // Starts the next request on the connection from the bytes held after the last one.
  Step begin();
  // Where the next read of at most `most` bytes goes; empty when the held bytes are at their
  // bound (the step is then never kMore).
  std::span<char> space(std::size_t most);
  // `count` bytes were read into the last space().
  Step received(std::size_t count);

  // The header, from kHeader on.
  const boost::beast::http::request_header<>& header() const { return parser_->get().base(); }
  // Whether a body follows the header (a Content-Length above 0, or "chunked").
  bool hasBody() const { return !parser_->is_done(); }
  bool keepAlive() const { return parser_->get().keep_alive(); }
  // Goes on from kHeader to the body; kComplete at once when there is none.
  Step readBody();
  // The body read so far; at most the limit on kOverLimit.
  std::string& body() { return parser_->get().body(); }
  // The status a kRefused request is answered with: 400, 413 or 431.
  int refusal() const { return refusal_; }
  // Whether bytes of a further request are held already.
  bool holdsBytes() const { return !held_.empty(); }

 private:
  enum class Phase { kHeader, kDecision, kBody, kDone, kUnusable };
  Step parse();
  Step refuse(int status);

  using Parser = boost::beast::http::request_parser<UnreservedStringBody>;
  using ChunkCallback = std::function<void(std::uint64_t, boost::beast::string_view, boost::system::error_code&)>;

  FramingLimits limits_;
  std::string held_;
  std::size_t pending_ = 0;  // bytes of held_ past the last received(): the space handed out
  // Sums the sizes the chunk lines declare; the parser keeps a reference to it.
  ChunkCallback onChunk_;
  std::uint64_t declared_ = 0;
  std::size_t headerSeen_ = 0;  // bytes of the header the parser has taken
  std::optional<Parser> parser_;
  Phase phase_ = Phase::kDone;  // until begin()
  int refusal_ = 0;
};

}  // namespace tamsel::local_http
