// The page bridge's requests on any bytes, framed the way a connection of the bridge frames them
// (the framing it shares with the helper's server, in reads of its size and of uneven sizes that
// must agree), each header then judged as the server judges it. Nothing may throw or crash; every
// refusal is one of the statuses the server answers, a header judged holds one Host field at
// most and a framing both servers read alike, and a body taken is never over the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/framing_driver.h"
#include "plugin/web/WebBridgeRequest.h"

namespace {

namespace request = pelmo::bridge_request;
using framing_driver::check;

constexpr std::string_view kHost = "127.0.0.1:40000";
constexpr std::string_view kPrefix = "/0123456789abcdef0123456789abcdef/";

bool known(int status) {
  return status == 0 || status == 400 || status == 403 || status == 404 || status == 405 || status == 413 ||
         status == 431;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  framing_driver::frameBothWays(request::kFraming, input, [](const auto& head, bool hasBody) {
    const auto verdict = request::judge(head, hasBody, kHost, kPrefix);
    check(known(verdict.status));
    if (verdict.status != 0) return false;
    check(verdict.path.empty() || verdict.path.front() == '/');
    check(!request::holdsDotDot(verdict.path));
    check(!verdict.readsBody || verdict.route == request::Route::post);
    check(hasBody == verdict.readsBody);
    return true;
  });
  return 0;
}
