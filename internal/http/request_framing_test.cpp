#include "internal/http/request_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::local_http {
namespace {

using Step = RequestFraming::Step;

// Small limits of the same shape as the servers' own, so each bound is met with short texts.
FramingLimits limits(Excess excess) { return {256, 512, 16, excess}; }

// What the framing made of one request, the body read whenever the header allowed it.
struct Outcome {
  Step step = Step::kMore;  // kMore: the input ended first
  int refusal = 0;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "step " << static_cast<int>(outcome.step) << ", refusal " << outcome.refusal << ", body \""
             << outcome.body << "\"";
}

// Hands `input` to the framing in reads of at most `piece` bytes, as a socket would.
Outcome frame(RequestFraming& framing, std::string_view& input, std::size_t piece) {
  Step step = framing.begin();
  while (true) {
    if (step == Step::kHeader) {
      step = framing.readBody();
      continue;
    }
    if (step != Step::kMore) break;
    const auto space = framing.space(piece);
    const auto count = std::min(space.size(), input.size());
    if (count == 0) break;
    std::memcpy(space.data(), input.data(), count);
    input.remove_prefix(count);
    step = framing.received(count);
  }
  Outcome outcome{step, step == Step::kRefused ? framing.refusal() : 0, {}};
  if (step == Step::kComplete || step == Step::kOverLimit) outcome.body = framing.body();
  return outcome;
}

std::string post(std::string_view framing, std::string_view rest) {
  return "POST /x HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + std::string(framing) + "\r\n\r\n" + std::string(rest);
}

// Every rule of both servers, each read whole, a byte at a time and in pieces of seven: where a
// request ends never depends on how its bytes arrive.
TEST(RequestFramingTest, FramesEachRequestAlikeHoweverItsBytesArrive) {
  struct Case {
    const char* name;
    Excess excess;
    std::string request;
    Outcome outcome;
  };
  const std::string sixteen = "0123456789abcdef";
  const std::string over = sixteen + "XYZ";
  const Case cases[] = {
      {"no body", Excess::kRefuse, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", {Step::kComplete, 0, ""}},
      {"Content-Length", Excess::kRefuse, post("Content-Length: 2", "{}"), {Step::kComplete, 0, "{}"}},
      {"lone chunked in any case", Excess::kRefuse, post("Transfer-Encoding:  Chunked ", "2\r\n{}\r\n0\r\n\r\n"),
       {Step::kComplete, 0, "{}"}},
      {"chunks and a small trailer", Excess::kRefuse,
       post("Transfer-Encoding: chunked", "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-T: 1\r\n\r\n"),
       {Step::kComplete, 0, "abcde"}},
      {"body of the limit, chunked", Excess::kRefuse,
       post("Transfer-Encoding: chunked", "8\r\n01234567\r\n8\r\n89abcdef\r\n0\r\n\r\n"), {Step::kComplete, 0, sixteen}},
      {"body of the limit, chunked, kept whole", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "8\r\n01234567\r\n8\r\n89abcdef\r\n0\r\n\r\n"), {Step::kComplete, 0, sixteen}},

      {"two Host fields", Excess::kRefuse, "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\n\r\n",
       {Step::kRefused, 400, ""}},
      {"chunked, identity", Excess::kRefuse,
       post("Transfer-Encoding: chunked, identity", "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"),
       {Step::kRefused, 400, ""}},
      {"identity alone", Excess::kTruncate, post("Transfer-Encoding: identity", "{}"), {Step::kRefused, 400, ""}},
      {"gzip, chunked", Excess::kRefuse, post("Transfer-Encoding: gzip, chunked", "0\r\n\r\n"),
       {Step::kRefused, 400, ""}},
      {"two Transfer-Encoding fields", Excess::kTruncate,
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "0\r\n\r\n"), {Step::kRefused, 400, ""}},
      {"chunked beside a length", Excess::kRefuse,
       post("Transfer-Encoding: chunked\r\nContent-Length: 5", "0\r\n\r\n"), {Step::kRefused, 400, ""}},
      {"two lengths", Excess::kTruncate, post("Content-Length: 2\r\nContent-Length: 3", "{}"),
       {Step::kRefused, 400, ""}},
      {"length not a number", Excess::kRefuse, post("Content-Length: 2x", "{}"), {Step::kRefused, 400, ""}},
      {"chunk size not a number", Excess::kRefuse, post("Transfer-Encoding: chunked", "zz\r\n{}\r\n0\r\n\r\n"),
       {Step::kRefused, 400, ""}},
      {"chunk size past 64 bits", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "1ffffffffffffffff\r\n{}\r\n0\r\n\r\n"), {Step::kRefused, 400, ""}},
      {"chunk without its line end", Excess::kRefuse, post("Transfer-Encoding: chunked", "2\r\n{}XX0\r\n\r\n"),
       {Step::kRefused, 400, ""}},
      {"not HTTP", Excess::kRefuse, "NOT HTTP\r\n\r\n", {Step::kRefused, 400, ""}},

      {"header over its limit", Excess::kRefuse, post("X-Pad: " + std::string(300, 'p'), ""),
       {Step::kRefused, 431, ""}},
      // The request line and the fields each within the limit, the two together past it.
      {"header over its limit in two halves", Excess::kRefuse,
       "GET /" + std::string(200, 't') + " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(150, 'p') + "\r\n\r\n",
       {Step::kRefused, 431, ""}},
      {"header of the limit", Excess::kRefuse,
       "GET /" + std::string(200, 't') + " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20, 'p') + "\r\n\r\n",
       {Step::kComplete, 0, ""}},
      {"trailer that never fits", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "0\r\nX-Big: " + std::string(600, 'a') + "\r\n\r\n"),
       {Step::kRefused, 431, ""}},
      {"chunk line that never ends", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "1;" + std::string(600, 'e') + "\r\na\r\n0\r\n\r\n"),
       {Step::kRefused, 431, ""}},

      {"length over the limit, refused on the header", Excess::kRefuse, post("Content-Length: 17", over),
       {Step::kRefused, 413, ""}},
      {"chunk over the limit, refused at its size line", Excess::kRefuse,
       post("Transfer-Encoding: chunked", "11\r\n"), {Step::kRefused, 413, ""}},
      {"chunks over the limit, refused at the line that passes it", Excess::kRefuse,
       post("Transfer-Encoding: chunked", "8\r\n01234567\r\n9\r\n"), {Step::kRefused, 413, ""}},
      {"length over the limit, first bytes kept", Excess::kTruncate, post("Content-Length: 19", over),
       {Step::kOverLimit, 0, sixteen}},
      {"length over the limit, the rest never sent", Excess::kTruncate, post("Content-Length: 1000", sixteen),
       {Step::kOverLimit, 0, sixteen}},
      {"chunks over the limit, first bytes kept", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "a\r\n0123456789\r\n9\r\nabcdefXYZ\r\n0\r\n\r\n"),
       {Step::kOverLimit, 0, sixteen}},
      // Whatever size is declared, a body past the limit is cut, never refused.
      {"length of 2^64 - 1, first bytes kept", Excess::kTruncate, post("Content-Length: 18446744073709551615", over),
       {Step::kOverLimit, 0, sixteen}},
      {"chunk of 2^64 - 1 after a chunk, first bytes kept", Excess::kTruncate,
       post("Transfer-Encoding: chunked", "1\r\n!\r\nffffffffffffffff\r\n" + over),
       {Step::kOverLimit, 0, "!" + sixteen.substr(0, 15)}},

      {"the peer ends inside the body", Excess::kRefuse, post("Content-Length: 5", "ab"), {Step::kMore, 0, ""}},
      {"the peer ends inside the header", Excess::kRefuse, "GET / HTTP/1.1\r\nHost:", {Step::kMore, 0, ""}},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{100000}, std::size_t{1}, std::size_t{7}}) {
      RequestFraming framing(limits(c.excess));
      std::string_view input = c.request;
      EXPECT_EQ(frame(framing, input, piece), c.outcome) << c.name << ", in pieces of " << piece;
    }
  }
}

// Pipelined requests on one connection are framed one after the other from the bytes held.
TEST(RequestFramingTest, PipelinedRequestsFollowEachOther) {
  const std::string requests = post("Content-Length: 2", "{}") +
                               post("Transfer-Encoding: chunked", "1\r\na\r\n0\r\n\r\n") +
                               "GET /last HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::size_t piece : {std::size_t{100000}, std::size_t{5}}) {
    RequestFraming framing(limits(Excess::kRefuse));
    std::string_view input = requests;
    EXPECT_EQ(frame(framing, input, piece), (Outcome{Step::kComplete, 0, "{}"}));
    EXPECT_EQ(frame(framing, input, piece), (Outcome{Step::kComplete, 0, "a"}));
    EXPECT_EQ(frame(framing, input, piece), (Outcome{Step::kComplete, 0, ""}));
    EXPECT_EQ(framing.header().target(), "/last");
    EXPECT_FALSE(framing.holdsBytes());
  }
}

// A server that decides on the header and leaves a body unread cannot go on with the connection:
// the body would be read as the next request.
TEST(RequestFramingTest, ABodyLeftUnreadEndsTheConnection) {
  RequestFraming framing(limits(Excess::kTruncate));
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string request = post("Content-Length: " + std::to_string(smuggled.size()), smuggled);
  ASSERT_EQ(framing.begin(), Step::kMore);
  const auto space = framing.space(request.size());
  ASSERT_EQ(space.size(), request.size());
  std::memcpy(space.data(), request.data(), request.size());
  ASSERT_EQ(framing.received(request.size()), Step::kHeader);
  EXPECT_TRUE(framing.hasBody());
  EXPECT_EQ(framing.begin(), Step::kClosed);
  EXPECT_FALSE(framing.holdsBytes());
  EXPECT_EQ(framing.begin(), Step::kClosed);

  // Refused or cut short alike.
  RequestFraming over(limits(Excess::kTruncate));
  const std::string large = post("Content-Length: 40", std::string(40, 'a'));
  std::string_view input = large;
  ASSERT_EQ(frame(over, input, 1000).step, Step::kOverLimit);
  EXPECT_EQ(over.begin(), Step::kClosed);
}

// A declared length takes memory only as far as the body is kept: a header may declare 4 GB for a
// body the server cuts at its limit.
TEST(RequestFramingTest, ADeclaredLengthReservesNoMoreThanTheLimit) {
  for (const Excess excess : {Excess::kTruncate, Excess::kRefuse}) {
    RequestFraming framing(limits(excess));
    const std::string declared = excess == Excess::kTruncate ? "104857600" : "16";
    const std::string request = post("Content-Length: " + declared, "0123");
    std::string_view input = request;
    ASSERT_EQ(frame(framing, input, 1000).step, Step::kMore) << declared;
    EXPECT_LE(framing.body().capacity(), 4096u) << declared;
    EXPECT_EQ(framing.body(), "0123");
  }
}

// The bytes held never pass their bound, whatever the peer sends: a read is offered only the room
// that is left.
TEST(RequestFramingTest, HeldBytesStayWithinTheirBound) {
  RequestFraming framing(limits(Excess::kRefuse));
  ASSERT_EQ(framing.begin(), Step::kMore);
  const std::string start = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-A: ";
  auto space = framing.space(start.size());
  std::memcpy(space.data(), start.data(), start.size());
  ASSERT_EQ(framing.received(start.size()), Step::kHeader);
  ASSERT_EQ(framing.readBody(), Step::kMore);
  std::size_t offered = 0;
  Step step = Step::kMore;
  while (step == Step::kMore) {
    space = framing.space(100);
    ASSERT_FALSE(space.empty());
    offered += space.size();
    std::memset(space.data(), 'a', space.size());
    step = framing.received(space.size());
  }
  EXPECT_EQ(step, Step::kRefused);
  EXPECT_EQ(framing.refusal(), 431);
  EXPECT_LE(offered, limits(Excess::kRefuse).heldBytes);
  EXPECT_TRUE(framing.space(100).empty());
}

}  // namespace
}  // namespace tamsel::local_http
