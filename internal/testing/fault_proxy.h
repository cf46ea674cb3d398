// Test-only: an HTTP proxy on 127.0.0.1 in front of a loopback object store that gives scripted
// faults to the requests passing through it: a stall before the reply's headers or in the middle
// of its body, a body cut short or one byte too long, a reply without its ETag, or a status of
// its own instead of forwarding, or a connection reset without a reply. Every request is logged
// (method and target). One request per connection.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProxyFault {
  enum class Kind { kNone, kStallBeforeHeaders, kStallMidBody, kTruncateBody, kExtraByte, kDropETag, kStatus, kReset };
  Kind kind = Kind::kNone;
  std::chrono::milliseconds stall{0};
  int status = 0;          // for kStatus
  std::optional<std::string> body;  // for kStatus: the reply's body ("scripted failure" when unset)
  std::string method;      // the fault applies to the next request of this method ("" any)
  std::string contains;    // ... whose target or body holds this text ("" any)
};

class FaultProxy {
 public:
  // Forwards to the server at upstreamHost:upstreamPort.
  FaultProxy(std::string upstreamHost, int upstreamPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Faults apply in order, each to the next request it matches.
  void script(std::vector<ProxyFault> faults);
  // A fault for every request it matches that no scripted fault takes, until replaced (kNone
  // ends it).
  void setStandingFault(ProxyFault fault);
  // "METHOD target" of every request so far.
  std::vector<std::string> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
