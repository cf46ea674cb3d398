// What both local HTTP servers (the helper's and the page bridge's) decide about a request from
// its header alone, before a byte of its body is read, and how they answer a request the parser
// refuses. One set of rules, so a flaw such as a second Host field or a smuggled body is closed
// for both at once.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

namespace tamsel::local_http {

// 400 when the header's framing leaves room for two readings, else 0:
//   - more than one Host field: which computer the request is meant for is left open (a server
//     that reads the first would pass a check another reads from the last);
//   - a Transfer-Encoding other than one field holding a lone "chunked" ("chunked, identity",
//     "gzip", two fields), or one beside a Content-Length: the server and the client would
//     disagree about where the body ends, and the rest would be read as the next request.
int framingRefusal(const boost::beast::http::request_header<>& head);

// The status a parse error is answered with: 431 for a header (or trailer) too large, 413 for a
// body over the limit, 400 for anything else malformed; 0 when there is nothing to answer (the
// peer ended the stream, the time ran out, the socket failed).
int statusForParseError(const boost::system::error_code& error);

}  // namespace tamsel::local_http
