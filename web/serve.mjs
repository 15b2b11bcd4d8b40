// A static file server for trying the page: node web/serve.mjs <site> [port]
// serves the built page on http://127.0.0.1:<port>/ (8000 by default). Any
// static server does as well; the page needs no server of its own.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

// Serves `root` on 127.0.0.1:`port` (0: any free port); resolves to the server.
export function serve(root, port = 0) {
  const base = resolve(root);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = normalize(join(base, path.endsWith('/') ? path + 'index.html' : path));
    // Inside the folder only: a sibling whose name begins with the folder's (site2/) is outside.
    if (file !== base && !file.startsWith(base + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(port, '127.0.0.1', () => done(server)));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, port = '8000'] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node serve.mjs <site folder> [port]');
    process.exit(2);
  }
  const server = await serve(root, Number(port));
  console.log(`the page: http://127.0.0.1:${server.address().port}/ (Ctrl-C ends)`);
  // Ctrl-C is how a server is stopped, not a failure: it ends quietly, with status 0.
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => {
      server.close();
      server.closeAllConnections?.();
      process.exit(0);
    });
  }
}
