#include "internal/http/request_head.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>

namespace tamsel::local_http {
namespace {

namespace http = boost::beast::http;

// The header as both servers parse it (not eager: the body is not read).
struct Parsed {
  int framing = -1;   // framingRefusal of the header, when the parser took it
  int parseStatus = -1;  // statusForParseError of the parser's error, when it refused it
};

Parsed parse(const std::string& text) {
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(1024);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(text), error);
  Parsed result;
  if (error && error != http::error::need_more) {
    result.parseStatus = statusForParseError(error);
    return result;
  }
  result.framing = framingRefusal(parser.get().base());
  return result;
}

TEST(RequestHeadTest, FramingRulesOfBothServers) {
  struct Case {
    const char* name;
    std::string request;
    int framing;      // -1: the parser refuses it first
    int parseStatus;  // -1: the parser takes it
  };
  const std::string big(2000, 'a');
  const Case cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, -1},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 0, -1},
      {"Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n", 0, -1},
      {"lone chunked in any case", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  Chunked \r\n\r\n", 0, -1},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\n\r\n", 400, -1},
      {"chunked, identity", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400, -1},
      {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400, -1},
      {"two Transfer-Encoding fields",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", -1, 400},
      {"header too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", -1, 431},
      {"not HTTP", "NOT HTTP\r\n\r\n", -1, 400},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.request);
    EXPECT_EQ(parsed.framing, c.framing) << c.name;
    EXPECT_EQ(parsed.parseStatus, c.parseStatus) << c.name;
  }
}

// A Transfer-Encoding beside a Content-Length: whichever the parser makes of it, neither server
// takes the request.
TEST(RequestHeadTest, ChunkedBesideAContentLengthIsNeverTaken) {
  const Parsed parsed = parse("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(parsed.framing == 400 || parsed.parseStatus == 400);
}

TEST(RequestHeadTest, NothingToAnswerWhenThePeerEnds) {
  EXPECT_EQ(statusForParseError(http::error::end_of_stream), 0);
  EXPECT_EQ(statusForParseError(http::error::partial_message), 0);
  EXPECT_EQ(statusForParseError(http::error::body_limit), 413);
  EXPECT_EQ(statusForParseError(make_error_code(boost::system::errc::connection_reset)), 0);
}

}  // namespace
}  // namespace tamsel::local_http
