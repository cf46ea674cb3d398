// The page of the plug-in's window served as the plug-in's bridge serves it (the bridge's own
// script in front of the page's, events by long-poll, actions by post), with a producer's session
// played into it faster than real time: the status every 3 s, an edit every 10 s (a new list), a
// save every 30 s (the note typed, a toast for the new snapshot, the history list once in a
// while). Used by bench/page_webkit_memory_bench.sh, which opens it in WebKitGTK.
// Usage: node bench/page_session_server.mjs PAGE_HTML ASSETS_DIR STATES_DIR SPEED
// Prints "url URL" once listening and "round N" after every simulated save.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename, dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [pagePath, assets, states, speedText] = process.argv.slice(2);
const speed = Number(speedText) || 1;
const here = dirname(fileURLToPath(import.meta.url));
const token = randomBytes(16).toString('hex');
const prefix = `/${token}/`;
const load = (name) => JSON.parse(readFileSync(join(states, `${name}.json`), 'utf8'));
const status = load('status');
const saved = load('flash-saved');
const history = load('history');

let events = [];
let number = 0;
let waiting = [];
function emit(payload) {
  number += 1;
  events.push({ n: number, id: 'pelmoState', payload });
  events = events.slice(-64);
  const held = waiting;
  waiting = [];
  for (const answer of held) answer();
}
function eventsAfter(since) {
  const list = events.filter((e) => e.n > since);
  return JSON.stringify({ next: number, from: since, missed: false, events: list });
}

const bootstrap = readFileSync(join(here, '../plugin/web/page/src/bridgeBootstrap.js'), 'utf8')
  .replaceAll('@PREFIX@', prefix).replaceAll('@SINCE@', '0')
  .replaceAll('@INIT@', JSON.stringify({ pelmoInitialState: [status] }).replaceAll('<', '\\u003c'));
let page = readFileSync(pagePath, 'utf8').replace("connect-src 'none'", "connect-src 'self'");
const at = page.indexOf('<script>') + '<script>'.length;
page = page.slice(0, at) + bootstrap + page.slice(at);

const TYPES = { '.otf': 'font/otf', '.png': 'image/png', '.svg': 'image/svg+xml', '.mp4': 'video/mp4' };
const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === prefix) {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
  } else if (url.pathname === `${prefix}__juce/events`) {
    const since = Number(url.searchParams.get('since')) || 0;
    const answer = () => response.writeHead(200, { 'content-type': 'application/json' }).end(eventsAfter(since));
    if (number > since) answer();
    else {
      waiting.push(answer);
      setTimeout(() => { waiting = waiting.filter((a) => a !== answer); if (!response.writableEnded) answer(); }, 25000);
    }
  } else if (url.pathname === `${prefix}__juce/post`) {
    request.resume();
    request.on('end', () => response.writeHead(200, { 'content-type': 'application/json' }).end('{}'));
  } else if (url.pathname.startsWith(`${prefix}assets/`)) {
    const name = basename(url.pathname);
    try {
      response.writeHead(200, { 'content-type': TYPES[extname(name)] || 'application/octet-stream' })
        .end(readFileSync(join(assets, name)));
    } catch {
      response.writeHead(404).end();
    }
  } else {
    response.writeHead(404).end();
  }
});
server.listen(0, '127.0.0.1', () => console.log(`url http://127.0.0.1:${server.address().port}${prefix}`));

// The session: ticks of the window's 1500 ms timer, at the given speed.
let tick = 0;
let revision = 1000;
let edits = 0;
let saves = 0;
let current = structuredClone(status);
let sent = null;
const withList = (base, i) => {
  const next = structuredClone(base);
  next.list.revision = ++revision;
  next.list.rows = next.list.rows.map((row, k) => ({ ...row, primary: `${row.primary} (${i})`, identifier: `${row.identifier}-${i}-${k}` }));
  return next;
};
setInterval(() => {
  tick += 1;
  const seconds = tick * 1.5;
  if (seconds % 10 < 1.5) current = withList(status, ++edits);
  if (seconds % 30 < 1.5) {
    saves += 1;
    const note = `Take ${saves} tightened`;
    for (let n = 1; n <= note.length; n += 4) emit({ ...current, note: note.slice(0, n) });
    const flash = structuredClone(saved);
    flash.flashRevision = ++revision;
    flash.controls.flash.text = `Saved snapshot ${saves}: ${note}`;
    flash.flashExpiresAt = Date.now() + 5000 / speed;
    flash.list = withList(saves % 5 === 0 ? history : status, saves).list;
    current = flash;
    console.log(`round ${saves}`);
  } else if (current.flashRevision > 1000 && seconds % 30 > 6) {
    current = { ...current, controls: { ...current.controls, flash: { ...current.controls.flash, visible: false } } };
  }
  // The window sends a state only when it changed.
  if (current !== sent) emit(current);
  sent = current;
}, 1500 / speed);
