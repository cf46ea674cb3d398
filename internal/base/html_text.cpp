/*
 * Escapes in one pass into a new string, so an ampersand it writes is never escaped again; other
 * bytes, UTF-8 included, pass unchanged.
 */
#include "internal/base/html_text.h"

namespace base {

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace base
