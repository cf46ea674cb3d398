/*
 * Maps a parsed header, or the error that stopped the parser, to an HTTP status through ordered
 * tests where the first match decides; the two functions share no state.
 */
#include "internal/http/request_head.h"

#include <boost/beast/http/error.hpp>
#include <cctype>
#include <iterator>
#include <string_view>

namespace tamsel::local_http {

namespace http = boost::beast::http;

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F
    // may be negative.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

int framingRefusal(const http::request_header<>& head) {
  const auto hosts = head.equal_range(http::field::host);
  if (std::distance(hosts.first, hosts.second) > 1) return 400;
  const auto codings = head.equal_range(http::field::transfer_encoding);
  const auto count = std::distance(codings.first, codings.second);
  // A Content-Length alone is accepted here, whatever its value.
  if (count == 0) return 0;
  if (count > 1) return 400;
  const std::string_view value(codings.first->value().data(), codings.first->value().size());
  // The whole value is compared: " Chunked " trims to a match, while "gzip, chunked" gives 400.
  if (!equalsIgnoringCase(trimmed(value), "chunked")) return 400;
  if (head.find(http::field::content_length) != head.end()) return 400;
  return 0;
}

int statusForParseError(const boost::system::error_code& error) {
  if (error == http::error::end_of_stream || error == http::error::partial_message || error == http::error::need_more)
    return 0;
  if (error == http::error::header_limit || error == http::error::buffer_overflow) return 431;
  if (error == http::error::body_limit) return 413;
  // Has to come last: the errors tested above share this category and would turn into 400. A
  // connection reset belongs to another category and gives 0.
  if (error.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

}  // namespace tamsel::local_http
