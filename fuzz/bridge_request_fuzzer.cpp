// The page bridge's request parsing on any bytes, read the way a connection of the bridge reads
// them: the header alone through the bounded read buffer, the decision on it (the framing rules
// it shares with the helper's server, then its own), then the body when one is taken. Nothing may
// throw or crash; every refusal is one of the statuses the server answers, a header taken holds
// one Host field at most and a framing both servers read alike, and a body taken is never over
// the limit.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/http/request_head.h"
#include "plugin/web/WebBridgeRequest.h"

namespace {

namespace http = boost::beast::http;
namespace request = pelmo::bridge_request;

constexpr std::string_view kHost = "127.0.0.1:40000";
constexpr std::string_view kPrefix = "/0123456789abcdef0123456789abcdef/";

void check(bool holds) {
  if (!holds) std::abort();
}

// Moves input through a buffer of the server's size into the parser until it has the header (or
// the whole message); false with `error` set when it stops short.
template <class Parser>
bool feed(Parser& parser, std::string_view& input, std::string& buffer, bool headerOnly,
          boost::system::error_code& error) {
  const auto finished = [&] { return headerOnly ? parser.is_header_done() : parser.is_done(); };
  bool stalled = false;
  while (!finished()) {
    if (buffer.size() >= request::kReadBufferLimit) {
      error = http::error::buffer_overflow;
      return false;
    }
    // Bytes arrive in pieces of uneven size, as a peer sends them.
    const std::size_t piece = 1 + (input.size() % 977);
    const auto take = std::min({input.size(), request::kReadBufferLimit - buffer.size(), piece});
    if (take == 0 && (buffer.empty() || stalled)) {
      // The peer is done sending, as the connection's read sees it.
      error = http::error::end_of_stream;
      if (parser.got_some()) {
        error = {};
        parser.put_eof(error);
        if (!error) error = http::error::partial_message;
      }
      return false;
    }
    buffer.append(input.substr(0, take));
    input.remove_prefix(take);
    const auto used = parser.put(boost::asio::buffer(buffer.data(), buffer.size()), error);
    buffer.erase(0, used);
    stalled = used == 0;
    if (error == http::error::need_more) {
      error = {};
      continue;
    }
    if (error) return false;
  }
  return true;
}

bool known(int status) {
  return status == 0 || status == 400 || status == 403 || status == 404 || status == 405 || status == 413 ||
         status == 431;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string buffer;
  boost::system::error_code error;
  request::HeadParser head;
  request::configure(head);
  if (!feed(head, input, buffer, true, error)) {
    check(known(tamsel::local_http::statusForParseError(error)));
    return 0;
  }
  const auto verdict = request::judge(head, kHost, kPrefix);
  check(known(verdict.status));
  if (verdict.status != 0) return 0;
  check(tamsel::local_http::framingRefusal(head.get().base()) == 0);
  check(verdict.path.empty() || verdict.path.front() == '/');
  check(!request::holdsDotDot(verdict.path));
  if (!verdict.readsBody) return 0;
  check(verdict.route == request::Route::post);
  http::request_parser<http::string_body> body(std::move(head));
  body.body_limit(request::kBodyLimit);
  if (!feed(body, input, buffer, false, error)) {
    check(known(tamsel::local_http::statusForParseError(error)));
    return 0;
  }
  check(body.get().body().size() <= request::kBodyLimit);
  return 0;
}
