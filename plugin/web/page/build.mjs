// Bundles the page into one index.html: one style sheet and one inline script, no other request.
// Usage: node build.mjs <output index.html>
import { build, transform } from 'esbuild';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs <output index.html>');
  process.exit(2);
}

export const CONTENT_SECURITY_POLICY = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
  + "img-src 'self' data:; font-src 'self'; media-src 'self' blob:; connect-src 'none'; base-uri 'none'; "
  + "form-action 'none'";

export const WINDOW_BACKGROUND = '#05060c';

const bundle = await build({
  entryPoints: [join(here, 'src/main.jsx')],
  bundle: true,
  write: false,
  minify: true,
  format: 'iife',
  target: ['chrome100', 'safari15'],
  jsx: 'automatic',
  legalComments: 'none',
  define: { 'process.env.NODE_ENV': '"production"' },
  logLevel: 'warning',
});
const css = await transform(await readFile(join(here, 'src/styles.css'), 'utf8'), { loader: 'css', minify: true });

// Inside an inline element the HTML parser ends the element at "</script" or "</style" wherever
// it stands, even in a string; "<\/" means the same to the script.
const script = bundle.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
const style = css.code.replace(/<\/(style)/gi, '<\\/$1');

// The window's background is painted from the first frame: inline on the document itself, before
// the style sheet and the script (a few hundred kilobytes) are read.
const html = `<!doctype html>
<html lang="en" style="background:${WINDOW_BACKGROUND};color-scheme:dark">
<head>
<meta charset="utf-8">
<meta name="color-scheme" content="dark">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}">
<title>Pelmo</title>
<style>${style}</style>
</head>
<body style="margin:0;background:${WINDOW_BACKGROUND}">
<div id="root"></div>
<script>${script}</script>
</body>
</html>
`;
await mkdir(dirname(output), { recursive: true });
await writeFile(output, html);
