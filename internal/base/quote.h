// Quoting of texts inside user-facing messages ("open %q"), so that names with quotes,
// control characters or invalid bytes stay readable and unambiguous in one line.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text in double quotes: \" and \\ escaped; \a \b \f \n \r \t \v for those controls;
// \x and two lower-case hex digits for other controls below U+0020, for U+007F and for each
// byte that is not valid UTF-8; \u with four (or \U with eight) hex digits for other
// characters that cannot be printed; printable characters, non-ASCII ones included, as they are.
std::string quote(std::string_view text);

// Bad input quoted in a message (a damaged record, a request's value) can be megabytes long:
// this quotes at most its first maxBytes bytes, cut on a character boundary, and when it cut
// something adds "..." and the text's full size after the closing quote.
std::string quoteExcerpt(std::string_view text, size_t maxBytes = 64);

// At most the first maxBytes bytes of a message, cut on a character boundary, with "..." when
// cut: for library messages that may carry a long piece of the input they failed on.
std::string shortenMessage(std::string_view message, size_t maxBytes = 256);

// The text as quote writes it between the quotes, except that double quotes and backslashes
// stay as they are: for texts printed for a person on a terminal, where a control character
// (an escape sequence, a carriage return, a line feed that forges another line) must not act.
std::string escapeControls(std::string_view text);

}  // namespace base
