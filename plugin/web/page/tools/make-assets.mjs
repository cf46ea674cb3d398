// Draws the page's stand-in pictures (DAW logos, status lights, background poster) in Chromium
// and encodes the background loop with ffmpeg. Run by hand when a picture changes; the results
// are committed. Usage: node tools/make-assets.mjs <assets folder>
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM, CHROMIUM_ARGS } from '../test/browser/chromium.mjs';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node tools/make-assets.mjs <assets folder>');
  process.exit(2);
}

const led = (core, glow) => `<svg xmlns="http://www.w3.org/2000/svg" width="21" height="21" viewBox="0 0 21 21">
<defs><radialGradient id="g" cx="50%" cy="50%" r="50%"><stop offset="0" stop-color="${glow}" stop-opacity="0.55"/>
<stop offset="1" stop-color="${glow}" stop-opacity="0"/></radialGradient></defs>
<circle cx="10.5" cy="10.5" r="10.5" fill="url(#g)"/><circle cx="10.5" cy="10.5" r="3.5" fill="${core}"/>
</svg>
`;
writeFileSync(join(folder, 'led-green.svg'), led('#5eead4', '#5eead4'));
writeFileSync(join(folder, 'led-yellow.svg'), led('#dba34a', '#dba34a'));
writeFileSync(join(folder, 'led-off.svg'), led('#3a4353', '#05060c'));

// Each picture is a canvas drawing; Chromium encodes it as PNG.
const drawings = {
  'ableton.png': [48, 48, (c) => {
    c.fillStyle = '#e5eaf1';
    for (let i = 0; i < 4; i += 1) c.fillRect(6 + i * 5, 12, 3, 24);
    for (let i = 0; i < 4; i += 1) c.fillRect(26, 12 + i * 6.5, 16, 3);
  }],
  'fl_studio.png': [48, 48, (c) => {
    const g = c.createRadialGradient(20, 18, 2, 24, 24, 22);
    g.addColorStop(0, '#ffb347');
    g.addColorStop(1, '#f26b1d');
    c.fillStyle = g;
    c.beginPath();
    c.arc(24, 26, 18, 0, Math.PI * 2);
    c.fill();
    c.fillStyle = '#4caf50';
    c.beginPath();
    c.ellipse(28, 8, 7, 3.5, -0.5, 0, Math.PI * 2);
    c.fill();
  }],
  // Soft colour fields: drawn small, the page stretches them over the window.
  'flow-poster.png': [234, 115, (c) => {
    c.fillStyle = '#05060c';
    c.fillRect(0, 0, 234, 115);
    const blob = (x, y, r, colour) => {
      const g = c.createRadialGradient(x, y, 0, x, y, r);
      g.addColorStop(0, colour);
      g.addColorStop(1, 'rgba(5, 6, 12, 0)');
      c.fillStyle = g;
      c.fillRect(0, 0, 234, 115);
    };
    blob(45, 95, 105, 'rgba(94, 234, 212, 0.35)');
    blob(190, 30, 95, 'rgba(88, 70, 200, 0.35)');
    blob(140, 105, 75, 'rgba(40, 120, 200, 0.25)');
  }],
};

const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
const page = await browser.newPage();
for (const [name, [width, height, draw]] of Object.entries(drawings)) {
  const data = await page.evaluate(([w, h, source]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    // eslint-disable-next-line no-new-func
    new Function('c', `(${source})(c)`)(canvas.getContext('2d'));
    return canvas.toDataURL('image/png').split(',')[1];
  }, [width, height, draw.toString()]);
  writeFileSync(join(folder, name), Buffer.from(data, 'base64'));
}
await browser.close();

// A slow drift of the poster's colours, small enough to embed: 8 s at 12 frames a second.
const work = mkdtempSync(join(tmpdir(), 'pelmo-flow-'));
try {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-loop', '1', '-i', join(folder, 'flow-poster.png'),
    '-filter_complex', "scale=468:230:flags=bicubic,hue='h=20*sin(2*PI*t/8)',format=yuv420p", '-t', '8', '-r', '12',
    '-c:v', 'libx264', '-preset', 'veryslow', '-crf', '34', '-movflags', '+faststart', '-an',
    join(work, 'flow.mp4')]);
  execFileSync('cp', [join(work, 'flow.mp4'), join(folder, 'flow.mp4')]);
} finally {
  rmSync(work, { recursive: true, force: true });
}
