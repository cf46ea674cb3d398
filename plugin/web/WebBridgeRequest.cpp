/*
 * Decides from a request's header whether it goes on, and as what. The checks run in order, Host,
 * then prefix and dots, then method and route, and the first to fail sets the status, with the
 * rest of the verdict left at its defaults. The long-poll's numbers are read from the query last,
 * so a refusal never carries them.
 */
#include "plugin/web/WebBridgeRequest.h"

#include <algorithm>
#include <cctype>

namespace pelmo::bridge_request {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kPostRoute = "/__juce/post";
constexpr std::string_view kEventsRoute = "/__juce/events";

Verdict refused(int status) {
  Verdict verdict;
  verdict.status = status;
  return verdict;
}

}  // namespace

Verdict judge(const http::request_header<>& head, bool hasBody, std::string_view host, std::string_view prefix) {
  const auto hostField = head[http::field::host];
  if (std::string_view(hostField.data(), hostField.size()) != host) return refused(403);
  const std::string_view target(head.target().data(), head.target().size());
  // An empty prefix is refused because prefix.size() - 1 below would wrap round. The dots are
  // looked for in the query as well.
  if (target.substr(0, prefix.size()) != prefix || holdsDotDot(target) || prefix.empty()) return refused(404);

  Verdict verdict;
  // The prefix's last slash stays: with "/ab/", a target of "/ab/x?v=1" becomes "/x?v=1".
  verdict.path = std::string(target.substr(prefix.size() - 1));
  const auto question = verdict.path.find('?');
  const std::string_view path(verdict.path);
  const auto route = path.substr(0, question);
  const auto query = question == std::string::npos ? std::string_view() : path.substr(question + 1);

  if (head.method() == http::verb::post) {
    const auto origin = head[http::field::origin];
    // A post without an Origin field goes on to the route check; one that has it must name this
    // server.
    if (!origin.empty() && std::string_view(origin.data(), origin.size()) != "http://" + std::string(host))
      return refused(403);
    if (route != kPostRoute) return refused(404);
    verdict.route = Route::post;
    verdict.readsBody = hasBody;
    return verdict;
  }
  if (head.method() != http::verb::get) return refused(405);
  // Nothing this server answers to GET takes a body: one would be read as the next request.
  if (hasBody) return refused(400);
  if (route == kEventsRoute) {
    const auto since = numberParameter(query, "since=");
    if (!since) return refused(400);
    verdict.route = Route::events;
    verdict.since = *since;
    // A from beyond since is cut back to it (since=7&from=9 gives 7), and one that is not a number
    // counts as absent.
    verdict.from = std::min(numberParameter(query, "from=").value_or(*since), *since);
    return verdict;
  }
  verdict.route = Route::resource;
  return verdict;
}

std::optional<std::uint64_t> numberParameter(std::string_view query, std::string_view key) {
  for (std::size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    if (pair.substr(0, key.size()) == key) {
      const auto digits = pair.substr(key.size());
      // Nineteen nines are below the largest 64-bit value, so the sum cannot overflow.
      if (digits.empty() || digits.size() > 19) return std::nullopt;
      std::uint64_t value = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool holdsDotDot(std::string_view path) {
  if (path.find("..") != std::string_view::npos) return true;
  // The same two dots percent-encoded, in any case and mix.
  std::string lowered(path);
  // The cast matters: tolower is undefined for negative char values.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("%2e%2e") != std::string::npos || lowered.find(".%2e") != std::string::npos ||
         lowered.find("%2e.") != std::string::npos;
}

}  // namespace pelmo::bridge_request
