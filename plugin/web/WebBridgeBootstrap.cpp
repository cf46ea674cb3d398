#include "plugin/web/WebBridgeBootstrap.h"

#include <cctype>
#include <vector>

namespace pelmo {

namespace {

// The script's text. Events to the plug-in are posted one batch at a time, so they arrive in the
// order the page emitted them; events from the plug-in come by long-poll, numbered, in order.
constexpr const char* kBootstrap = R"JS((function () {
  if (window.__JUCE__) return;
  var base = "@PREFIX@__juce/";
  var listeners = new Map();
  var nextListener = 1;
  var outbox = [];
  var sending = false;
  // Posts leave at most every kPostGap ms: a producer typing sends one event per key, and a post
  // of each (through the web view's network process) cost more than the events. While only typed
  // notes wait, every kNotePostGap ms: each post costs the web view's process as much as several
  // keys. It stays well under the plug-in's 100 ms tick, which takes a tick without a note for a
  // pause in the typing (and then sends the page its whole state). An event after a quiet spell
  // leaves at once.
  var kPostGap = 40;
  var kNotePostGap = 60;
  var lastPost = -Infinity;
  var waiting = null;
  var waitingUntil = 0;
  function isNote(event) {
    return event.eventId === "pelmoAction" && event.payload !== null && typeof event.payload === "object" &&
      event.payload.action === "note";
  }
  function flush() {
    if (sending || outbox.length === 0) return;
    var gap = outbox.every(isNote) ? kNotePostGap : kPostGap;
    var wait = lastPost + gap - performance.now();
    if (wait > 0) {
      // Anything but a note shortens the wait of notes queued before it.
      if (waiting !== null && waitingUntil <= lastPost + gap) return;
      if (waiting !== null) clearTimeout(waiting);
      waitingUntil = lastPost + gap;
      waiting = setTimeout(function () { waiting = null; flush(); }, wait);
      return;
    }
    if (waiting !== null) {
      clearTimeout(waiting);
      waiting = null;
    }
    lastPost = performance.now();
    sending = true;
    var batch = outbox;
    outbox = [];
    fetch(base + "post", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(batch) })
      .catch(function () {})
      .then(function () { sending = false; flush(); });
  }
  function deliver(eventId, payload) {
    var registered = listeners.get(eventId);
    if (!registered) return;
    Array.from(registered.values()).forEach(function (listener) {
      try { listener(payload); } catch (error) { console.error(error); }
    });
  }
  // The page has read every event up to `since` and holds those after `from`. An event may name
  // values (refs, by their keys) that it carries as the event before of its name (base) did: they
  // are put back from the payload kept of that event, the same objects, so listeners get whole
  // payloads. An event whose base is not the one kept (nothing should cause it) is asked for again,
  // whole, with every event after it.
  var since = @SINCE@;
  var from = since;
  var kept = new Map();
  function rebuilt(event) {
    if (event.base === undefined) return { payload: event.payload };
    var last = kept.get(event.id);
    if (!last || last.n !== event.base || !Array.isArray(event.refs)) return null;
    var payload = event.payload;
    for (var i = 0; i < event.refs.length; i++) {
      var path = event.refs[i];
      var value = last.payload;
      for (var k = 0; k < path.length && value !== null && typeof value === "object"; k++) value = value[path[k]];
      if (value === undefined || (path.length > 0 && (payload === null || typeof payload !== "object"))) return null;
      if (path.length === 0) { payload = value; continue; }
      var parent = payload;
      for (var j = 0; j + 1 < path.length && parent !== null && typeof parent === "object"; j++) parent = parent[path[j]];
      if (parent === null || typeof parent !== "object") return null;
      parent[path[path.length - 1]] = value;
    }
    return { payload: payload };
  }
  function poll() {
    fetch(base + "events?since=" + since + "&from=" + from, { cache: "no-store" })
      .then(function (response) {
        if (!response.ok) throw new Error("bridge answered " + response.status);
        return response.json();
      })
      .then(function (answer) {
        var read = since;
        var events = answer.events;
        for (var i = 0; i < events.length; i++) {
          var event = events[i];
          var whole = rebuilt(event);
          if (!whole) {
            since = read;
            from = read;
            poll();
            return;
          }
          kept.set(event.id, { n: event.n, payload: whole.payload });
          read = event.n;
          deliver(event.id, whole.payload);
        }
        since = answer.next;
        from = answer.from;
        poll();
      })
      .catch(function () { setTimeout(poll, 500); });
  }
  window.__JUCE__ = {
    backend: {
      addEventListener: function (eventId, listener) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        var id = nextListener++;
        listeners.get(eventId).set(id, listener);
        return [eventId, id];
      },
      removeEventListener: function (token) {
        var registered = listeners.get(token[0]);
        if (registered) registered.delete(token[1]);
      },
      emitEvent: function (eventId, payload) {
        var event = { eventId: eventId, payload: payload === undefined ? null : payload };
        // A note action carries the whole note, so one still waiting for the post is spent by
        // the next: a burst of keys posts the note once, not once per key. Anything queued
        // between them keeps its place.
        var last = outbox[outbox.length - 1];
        if (last && isNote(last) && isNote(event)) outbox[outbox.length - 1] = event;
        else outbox.push(event);
        flush();
      }
    },
    initialisationData: @INIT@
  };
  // Every press in the page asks the plug-in to keep the keyboard here: the view's host may have
  // taken it on the same click.
  if (typeof window.addEventListener === "function") {
    window.addEventListener("mousedown", function () {
      window.__JUCE__.backend.emitEvent("__pelmo__pointerdown", null);
    }, true);
  }
  poll();
})();
)JS";

void replaceAll(std::string& text, const std::string& marker, const std::string& value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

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
      fallback = withSource(directive.substr(name.size()));
    }
  }
  // Without its own directive, connections follow default-src; with neither they are not limited.
  if (!amended && fallback.empty()) return policy;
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
  std::string script = kBootstrap;
  replaceAll(script, "@PREFIX@", pathPrefix);
  replaceAll(script, "@SINCE@", std::to_string(firstEvent));
  replaceAll(script, "@INIT@", init);
  return script;
}

std::string withWebBridgeConnectSource(const std::string& page, const std::string& source) {
  const auto lower = lowered(page);
  for (auto at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    const auto close = lower.find('>', at);
    if (close == std::string::npos) break;
    const auto tag = lower.substr(at, close - at);
    if (tag.find("content-security-policy") == std::string::npos) continue;
    auto content = tag.find("content=");
    if (content == std::string::npos || content + 8 >= tag.size()) continue;
    const char quote = tag[content + 8];
    if (quote != '"' && quote != '\'') continue;
    const auto begin = at + content + 9;
    const auto end = page.find(quote, begin);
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
    if (tag.find(" src") != std::string::npos || tag.find("\tsrc") != std::string::npos ||
        tag.find("\nsrc") != std::string::npos)
      continue;
    return page.substr(0, close + 1) + script + page.substr(close + 1);
  }
  const auto head = lower.find("</head>");
  const auto where = head == std::string::npos ? 0 : head;
  return page.substr(0, where) + "<script>" + script + "</script>" + page.substr(where);
}

}  // namespace pelmo
