// What the page bridge's server decides about a request from its header alone, before a byte of
// any body is read: the framing (the rules it shares with the helper's server,
// internal/http/request_head.h), the Host, the path prefix, the method and route. Kept apart from
// the server (no JUCE, no sockets) so the decisions can be driven with any bytes.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo::bridge_request {

// A request's header (with its trailer, for a chunked body) must fit in this many bytes.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// The most a connection's read buffer holds: the parser needs a whole trailer in it at once, and
// Beast throws for a trailer field of 64 KiB or more.
constexpr std::size_t kReadBufferLimit = 32 * 1024;
// The largest body taken (the page's event batches).
constexpr std::size_t kBodyLimit = 1024 * 1024;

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

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// A parser for one request's header with the server's limits.
void configure(HeadParser& parser);

// The decision on a parsed header, for a server answering "127.0.0.1:<port>" (`host`) under
// `prefix` ("/<token>/").
Verdict judge(const HeadParser& parser, std::string_view host, std::string_view prefix);

// A "<key>=N" of a query (`key` with its "="), N as at most 19 decimal digits; none when the
// query has no such pair or its N is not a number.
std::optional<std::uint64_t> numberParameter(std::string_view query, std::string_view key);

// Whether a path holds "..", plain or percent-encoded in any case.
bool holdsDotDot(std::string_view path);

}  // namespace pelmo::bridge_request
