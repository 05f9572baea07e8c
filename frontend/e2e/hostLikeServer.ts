import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';

// Serves the built interface the way the desktop host does: the same lookup
// order, the same content security policy on HTML with a fresh style nonce.

export const DIST = join(import.meta.dirname, '..', 'dist');
export const NONCE_PLACEHOLDER = '__ZORVI_STYLE_NONCE__';

const CSP =
  "default-src 'self'; script-src 'self'; worker-src 'self' blob:; connect-src 'self' ws://localhost:* " +
  "http://localhost:* ws://127.0.0.1:* http://127.0.0.1:*; img-src 'self' data: blob: https:; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:; base-uri 'self'; " +
  "frame-ancestors 'none'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
};

function isFile(path: string): boolean {
  return existsSync(path) && statSync(path).isFile();
}

function lookup(pathname: string): string {
  const relative = normalize(decodeURIComponent(pathname))
    .replace(/^(\.\.[/\\])+/, '')
    .replace(/^\/+/, '');
  const candidates = [relative, `${relative}.html`, join(relative, 'index.html'), 'index.html'];
  const found = candidates.find((c) => c && isFile(join(DIST, c)));
  return join(DIST, found ?? 'index.html');
}

const PUBLIC_ANSWERS: Record<string, string> = {
  '/api/health': '{"status":"ok"}',
  '/api/branding': '{}',
  '/api/sso/providers': '{"providers":[]}',
};

export interface HostLikeServer {
  origin: string;
  requested: string[];
  close: () => Promise<void>;
}

export async function startHostLikeServer(): Promise<HostLikeServer> {
  const requested: string[] = [];
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    requested.push(url.pathname);
    if (url.pathname.startsWith('/api/')) {
      // No backend here: the public endpoints answer, and nobody is signed in.
      const body = PUBLIC_ANSWERS[url.pathname];
      res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(body ?? '{}');
      return;
    }
    const file = lookup(url.pathname);
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    let body: Buffer | string = readFileSync(file);
    const headers: Record<string, string> = { 'Content-Type': type };
    if (type.startsWith('text/html')) {
      const nonce = randomBytes(16).toString('base64');
      body = body.toString('utf8').replaceAll(NONCE_PLACEHOLDER, nonce);
      headers['Content-Security-Policy'] = CSP.replace(
        "style-src 'self'",
        `style-src 'self' 'nonce-${nonce}'`,
      );
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://localhost:${(server.address() as AddressInfo).port}`,
    requested,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
