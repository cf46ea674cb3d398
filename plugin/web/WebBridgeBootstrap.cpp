/*
 * Edits an HTML page as text so that it can talk to the bridge: it fills the bootstrap script's
 * placeholders, puts the script into the page, and widens the page's content security policy to
 * allow connections to the bridge. Tags are found in a lower-cased copy and the edits made at the
 * same offsets in the original. A page without a policy in a meta tag keeps its text in the policy
 * step.
 */
#include "plugin/web/WebBridgeBootstrap.h"

#include <cctype>
#include <vector>

#include "CorvalenWebAssets.h"

namespace pelmo {

namespace {

void replaceAll(std::string& text, const std::string& marker, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the marker is not
  // expanded again and the loop ends.
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

// Changes bytes one for one and keeps the length, which is what lets callers use its offsets in
// the original text.
std::string lowered(const std::string& text) {
  std::string result = text;
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\n\r") - begin + 1);
}

// One policy text with `source` added to what it allows connections to.
std::string policyWithConnectSource(const std::string& policy, const std::string& source) {
  std::vector<std::string> directives;
  // The bound includes the end of the text, so "a;" gives "a" and an empty directive; empty ones
  // are skipped when the policy is joined again.
  for (size_t begin = 0; begin <= policy.size();) {
    auto end = policy.find(';', begin);
    if (end == std::string::npos) end = policy.size();
    directives.push_back(trimmed(policy.substr(begin, end - begin)));
    begin = end + 1;
  }
  auto nameOf = [](const std::string& directive) { return lowered(directive.substr(0, directive.find_first_of(" \t"))); };
  auto withSource = [&](const std::string& values) {
    std::string kept;
    for (size_t at = 0; at < values.size();) {
      const auto begin = values.find_first_not_of(" \t", at);
      if (begin == std::string::npos) break;
      auto end = values.find_first_of(" \t", begin);
      if (end == std::string::npos) end = values.size();
      const auto token = values.substr(begin, end - begin);
      // 'none' is only valid as the sole entry of a source list, so it has to go once a source is
      // added: " 'none'" becomes just the source.
      if (lowered(token) != "'none'") kept += " " + token;
      at = end;
    }
    return kept + " " + source;
  };
  bool amended = false;
  std::string fallback;
  for (auto& directive : directives) {
    const auto name = nameOf(directive);
    if (name == "connect-src") {
      directive = "connect-src" + withSource(directive.substr(name.size()));
      amended = true;
    } else if (name == "default-src") {
      // Only remembered: default-src itself stays as it is, so other kinds of resource gain
      // nothing. The result is never empty, so an empty `fallback` means there was no default-src.
      fallback = withSource(directive.substr(name.size()));
    }
  }
  // Without its own directive, connections follow default-src; with neither they are not limited.
  if (!amended && fallback.empty()) return policy;
  // With source S, "default-src 'self'" becomes "default-src 'self'; connect-src 'self' S".
  if (!amended) directives.push_back("connect-src" + fallback);
  std::string result;
  for (const auto& directive : directives) {
    if (directive.empty()) continue;
    if (!result.empty()) result += "; ";
    result += directive;
  }
  return result;
}

}  // namespace

std::string webBridgeBootstrapScript(const std::string& pathPrefix, std::uint64_t firstEvent,
                                     const std::string& initialisationJson) {
  // Inside a script element "</script" would end it: every "<" of the JSON (only ever inside a
  // string) is written as its escape.
  std::string init;
  for (const char c : initialisationJson) {
    if (c == '<')
      init += "\\u003c";
    else
      init += c;
  }
  // The script's source (plugin/web/page/src/bridgeBootstrap.js), where the page's tests run it.
  std::string script(CorvalenWebAssets::bridgeBootstrap_js, CorvalenWebAssets::bridgeBootstrap_jsSize);
  // The JSON goes in last, so text in it that looks like one of the other markers is left alone.
  replaceAll(script, "@PREFIX@", pathPrefix);
  replaceAll(script, "@SINCE@", std::to_string(firstEvent));
  replaceAll(script, "@INIT@", init);
  return script;
}

std::string withWebBridgeConnectSource(const std::string& page, const std::string& source) {
  const auto lower = lowered(page);
  // Amends the first meta tag that holds a readable policy and returns; tags that do not fit are
  // passed over.
  for (auto at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    const auto close = lower.find('>', at);
    if (close == std::string::npos) break;
    const auto tag = lower.substr(at, close - at);
    if (tag.find("content-security-policy") == std::string::npos) continue;
    auto content = tag.find("content=");
    // 8 is the length of "content=", so this is the opening quote, and the policy starts one
    // character later. An unquoted value is passed over.
    if (content == std::string::npos || content + 8 >= tag.size()) continue;
    const char quote = tag[content + 8];
    if (quote != '"' && quote != '\'') continue;
    const auto begin = at + content + 9;
    const auto end = page.find(quote, begin);
    // The closing quote must lie inside this tag, or the text between would not be the policy.
    if (end == std::string::npos || end > close) continue;
    return page.substr(0, begin) + policyWithConnectSource(page.substr(begin, end - begin), source) + page.substr(end);
  }
  return page;
}

std::string withWebBridgeBootstrap(const std::string& page, const std::string& script) {
  const auto lower = lowered(page);
  for (auto at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at + 7)) {
    const auto close = lower.find('>', at);
    if (close == std::string::npos) break;
    const auto tag = lower.substr(at, close - at);
    // The blank before "src" keeps an attribute such as data-src from counting as an external
    // script.
    if (tag.find(" src") != std::string::npos || tag.find("\tsrc") != std::string::npos ||
        tag.find("\nsrc") != std::string::npos)
      continue;
    // Placed at the start of the first inline script, so it runs before that script's own code and
    // under the same element's attributes.
    return page.substr(0, close + 1) + script + page.substr(close + 1);
  }
  const auto head = lower.find("</head>");
  // With no inline script it gets its own element at the end of the head, or at the very start of
  // a page without "</head>".
  const auto where = head == std::string::npos ? 0 : head;
  return page.substr(0, where) + "<script>" + script + "</script>" + page.substr(where);
}

}  // namespace pelmo
