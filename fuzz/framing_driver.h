// Drives the framing both local HTTP servers share (internal/http/request_framing.h) over one
// connection's bytes, for the request harnesses: every request in turn, as a server reads them,
// with the server's own decision on each header. The same bytes framed in reads of another size
// must give the same requests: where a request ends may never depend on how its bytes arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/request_framing.h"
#include "internal/http/request_head.h"

namespace framing_driver {

using tamsel::local_http::FramingLimits;
using tamsel::local_http::RequestFraming;
using Step = RequestFraming::Step;

inline void check(bool holds) {
  if (!holds) std::abort();
}

struct Framed {
  Step step = Step::kMore;  // kMore: the bytes ended first
  int refusal = 0;
  std::string target;
  std::string body;
  bool operator==(const Framed&) const = default;
};

// Whether the server goes on to read the body of a header it was given; false ends the
// connection after the answer.
using Decision = std::function<bool(const boost::beast::http::request_header<>& head, bool hasBody)>;

// Frames the requests of `input` one after the other until one leaves the connection unusable
// or the bytes end. Reads are at most `piece` bytes, or of uneven sizes when `piece` is 0.
inline std::vector<Framed> frameAll(const FramingLimits& limits, std::string_view input, std::size_t piece,
                                    const Decision& decide) {
  RequestFraming framing(limits);
  std::vector<Framed> requests;
  while (true) {
    Framed framed;
    Step step = framing.begin();
    bool decided = false;
    while (true) {
      if (step == Step::kHeader) {
        const auto& head = framing.header();
        // The shared rules hold for every header a server gets to see.
        check(tamsel::local_http::framingRefusal(head) == 0);
        check(head.count(boost::beast::http::field::host) <= 1);
        framed.target = std::string(head.target().data(), head.target().size());
        decided = true;
        if (!decide(head, framing.hasBody())) break;
        step = framing.readBody();
        continue;
      }
      if (step != Step::kMore) break;
      const std::size_t want = piece != 0 ? piece : 1 + input.size() % 977;
      const auto space = framing.space(want);
      check(!space.empty());
      const std::size_t count = std::min(space.size(), input.size());
      if (count == 0) break;
      std::memcpy(space.data(), input.data(), count);
      input.remove_prefix(count);
      step = framing.received(count);
    }
    framed.step = step;
    if (step == Step::kRefused) {
      framed.refusal = framing.refusal();
      check(framed.refusal == 400 || framed.refusal == 413 || framed.refusal == 431);
    }
    if (step == Step::kComplete || step == Step::kOverLimit) {
      framed.body = framing.body();
      check(framed.body.size() <= limits.bodyBytes);
      check(step != Step::kOverLimit || framed.body.size() == limits.bodyBytes);
    }
    requests.push_back(std::move(framed));
    if (!decided || step != Step::kComplete || !framing.keepAlive()) return requests;
  }
}

// Whether two framings of the same bytes agree. Given part of a header (or trailer) at once, the
// parser checks what it has; given it in pieces, it waits for the whole before it checks. So a
// malformed header is refused 400 in one, and in the other refused 431 when it passes the limit
// first, or still awaited when the bytes end: never taken by either, which is what counts.
inline bool agree(const Framed& a, const Framed& b) {
  if (a == b) return true;
  const auto unfinished = [](const Framed& f) {
    return f.step == Step::kMore || (f.step == Step::kRefused && (f.refusal == 400 || f.refusal == 431));
  };
  return unfinished(a) && unfinished(b) && a.target == b.target;
}

// Frames `input` in whole reads and in uneven ones; both must agree.
inline std::vector<Framed> frameBothWays(const FramingLimits& limits, std::string_view input, const Decision& decide) {
  const auto whole = frameAll(limits, input, limits.heldBytes, decide);
  const auto uneven = frameAll(limits, input, 0, decide);
  check(whole.size() == uneven.size());
  for (std::size_t i = 0; i < whole.size(); ++i) check(agree(whole[i], uneven[i]));
  return whole;
}

}  // namespace framing_driver
