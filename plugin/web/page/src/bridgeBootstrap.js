// The page's half of the plug-in bridge, which the plug-in puts at the start of the page's script
// (plugin/web/WebBridgeBootstrap.cpp, which fills in its three markers): it defines
// window.__JUCE__ on top of the loopback server's two routes. Events to the plug-in are posted one
// batch at a time, so they arrive in the order the page emitted them; events from the plug-in come
// by long-poll, numbered, in order.
(function () {
  if (window.__JUCE__) return;
  var base = "@PREFIX@__juce/";
  var listeners = new Map();
  var nextListener = 1;
  var outbox = [];
  var sending = false;
  // Posts leave at most every kPostGap ms: a producer typing sends one event per key, and a post
  // of each (through the web view's network process) cost more than the events. While only typed
  // notes (and the page's word of what it drew) wait, every kNotePostGap ms: each post costs the
  // web view's process as much as several keys. It stays well under the plug-in's 100 ms tick,
  // which takes a tick without a note for a pause in the typing (and then sends the page its
  // whole state). An event after a quiet spell leaves at once.
  var kPostGap = 40;
  var kNotePostGap = 60;
  var lastPost = -Infinity;
  var waiting = null;
  var waitingUntil = 0;
  function isAction(event, name) {
    return event.eventId === "pelmoAction" && event.payload !== null && typeof event.payload === "object" &&
      event.payload.action === name;
  }
  function isNote(event) { return isAction(event, "note"); }
  // The page's word of the state it drew: only the latest counts, and nothing hurries for it.
  function isDrawn(event) { return isAction(event, "drawn"); }
  function unhurried(event) { return isNote(event) || isDrawn(event); }
  function flush() {
    if (sending || outbox.length === 0) return;
    var gap = outbox.every(unhurried) ? kNotePostGap : kPostGap;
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
    post(JSON.stringify(batch), 1);
  }
  // A post that fails (its connection closed by a crowded server, an error answer) is sent once
  // more: a failed connection is not used again, so the retry goes on a new one. Every refusal
  // comes before the bridge hands the events on, and its answer follows at once, so a retried
  // batch is not delivered twice. When the retry fails too the page is told that the actions did
  // not reach the plug-in, and told again once a later post reaches it.
  var lost = false;
  function post(body, triesLeft) {
    fetch(base + "post", { method: "POST", headers: { "Content-Type": "application/json" }, body: body })
      .then(function (response) { return response.ok; }, function () { return false; })
      .then(function (reached) {
        if (!reached && triesLeft > 0) {
          post(body, triesLeft - 1);
          return;
        }
        if (reached === lost) {
          lost = !reached;
          deliver("pelmoPostReached", { reached: reached });
        }
        sending = false;
        flush();
      });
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
        // the next: a burst of keys posts the note once, not once per key. So is a drawn action by
        // the next. Anything queued between them keeps its place.
        var last = outbox[outbox.length - 1];
        var spent = last && ((isNote(last) && isNote(event)) || (isDrawn(last) && isDrawn(event)));
        if (spent) outbox[outbox.length - 1] = event;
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
