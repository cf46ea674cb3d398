/*
 * Holds a request's and a reply's data in memory and answers lookups on them. Headers and query
 * pairs stay in plain vectors, so order and repeated names survive and a lookup returns the first
 * match. Header names compare without regard to ASCII case, while query keys must match exactly.
 * The reply collects status, headers and body until reset clears all three.
 */
#include "cmd/tamsel/helper/http/exchange.h"

#include "internal/base/url_query.h"

#include <algorithm>

namespace tamsel {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> HelperRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name)) return value;
  }
  return std::nullopt;
}

std::string HelperRequest::queryValue(std::string_view key) const {
  for (const auto& [k, value] : query) {
    if (k == key) return value;
  }
  return {};
}

bool HelperRequest::hasQueryKey(std::string_view key) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& pair) { return pair.first == key; });
}

void HelperReply::setHeader(std::string_view name, std::string value) {
  for (auto& [key, existing] : headers_) {
    if (equalFoldASCII(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HelperReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (equalFoldASCII(key, name)) return value;
  }
  return std::nullopt;
}

void HelperReply::writeStatus(int status) {
  // 0 means that no status is set yet, so a write that follows writeStatus(404) keeps the 404, and
  // its implied 200 is dropped.
  if (status_ == 0) status_ = status;
}

void HelperReply::write(std::string_view bytes) {
  writeStatus(200);
  body_.append(bytes);
}

void HelperReply::reset() {
  status_ = 0;
  headers_.clear();
  body_.clear();
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // The rest is cut off before any continue below, so each round shortens the query and the loop
    // ends. For "a=1&&b" the parts are "a=1", an empty one that is skipped, and "b", which gives
    // the key "b" with an empty value.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = base::queryUnescape(part.substr(0, eq));
    auto value = base::queryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

}  // namespace tamsel
