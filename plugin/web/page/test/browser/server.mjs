// A loopback server that serves the built page and its assets the way the plug-in's bridge
// does: under a random path prefix on 127.0.0.1, nothing else.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { basename, extname, join } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.otf': 'font/otf', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.mp4': 'video/mp4',
};

export async function startPageServer({ page, assets }) {
  const token = randomBytes(16).toString('hex');
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    const prefix = `/${token}/`;
    // The query only tells the tests' documents apart.
    const path = request.url.split('?')[0];
    let body = null;
    let type = 'application/octet-stream';
    if (path === prefix || path === `${prefix}index.html`) {
      body = await readFile(page);
      type = TYPES['.html'];
    } else if (request.url.startsWith(`${prefix}assets/`)) {
      const name = basename(decodeURIComponent(request.url.slice(prefix.length + 7)));
      try {
        body = await readFile(join(assets, name));
        type = TYPES[extname(name)] || type;
      } catch {
        body = null;
      }
    }
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': type, 'content-length': body.length, 'cache-control': 'no-store' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/${token}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
