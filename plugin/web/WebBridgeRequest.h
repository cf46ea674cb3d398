// What the page bridge's server decides about a request from its header alone, before a byte of
// any body is read: the Host, the path prefix, the method and route. Its framing, the limits
// below, is the one it shares with the helper's server (internal/http/request_framing.h). Kept
// apart from the server (no JUCE, no sockets) so the decisions can be driven with any bytes.
#pragma once

#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/http/request_framing.h"

namespace pelmo::bridge_request {

// A request's header must fit in this many bytes.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// The most a connection holds unparsed: a chunked body's size lines and trailer must fit in it.
constexpr std::size_t kReadBufferLimit = 32 * 1024;
// The largest body taken (the page's event batches); a larger one is refused as soon as known.
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr tamsel::local_http::FramingLimits kFraming{kHeaderLimit, kReadBufferLimit, kBodyLimit,
                                                     tamsel::local_http::Excess::kRefuse};

enum class Route {
  resource,  // GET of the page or an asset
  events,    // GET of the long-poll
  post,      // POST of the page's events
};

struct Verdict {
  // 0 when the request goes on; otherwise the status it is refused with.
  int status = 0;
  Route route = Route::resource;
  // The path after the prefix, "/" first, query included (resources).
  std::string path;
  // The long-poll's "since" (events): the page has read every event up to there.
  std::uint64_t since = 0;
  // Its "from" (at most `since`; `since` when absent): the page holds the events after it.
  std::uint64_t from = 0;
  // A body follows the header and must be read (a post with one).
  bool readsBody = false;
};

// The decision on a header the framing took (so with one Host field at most), with a body
// following or not, for a server answering "127.0.0.1:<port>" (`host`) under `prefix`
// ("/<token>/").
Verdict judge(const boost::beast::http::request_header<>& head, bool hasBody, std::string_view host,
              std::string_view prefix);

// A "<key>=N" of a query (`key` with its "="), N as at most 19 decimal digits; none when the
// query has no such pair or its N is not a number.
std::optional<std::uint64_t> numberParameter(std::string_view query, std::string_view key);

// Whether a path holds "..", plain or percent-encoded in any case.
bool holdsDotDot(std::string_view path);

}  // namespace pelmo::bridge_request
