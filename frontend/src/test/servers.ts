import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { WebSocketServer, type WebSocket as ServerSocket } from 'ws';

// Real loopback servers for the client and channel tests: the code under test
// talks to them over real sockets.

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: string;
  /** Date.now() when the request arrived (the fake clock when timers are faked). */
  at: number;
}

export type Handler = (req: RecordedRequest, res: ServerResponse, raw: IncomingMessage) => void;

export interface TestHttpServer {
  port: number;
  server: Server;
  requests: RecordedRequest[];
  hits: (path: string) => RecordedRequest[];
  setHandler: (handler: Handler) => void;
  close: () => Promise<void>;
}

export function json(
  res: ServerResponse,
  status: number,
  body: unknown,
  headers: Record<string, string> = {},
): void {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(body === undefined ? undefined : JSON.stringify(body));
}

/** Drops the connection without any answer. */
export function drop(raw: IncomingMessage): void {
  raw.socket.destroy();
}

export async function startHttpServer(initial: Handler): Promise<TestHttpServer> {
  let handler = initial;
  const requests: RecordedRequest[] = [];
  const server = createServer((raw, res) => {
    const chunks: Buffer[] = [];
    raw.on('data', (c: Buffer) => chunks.push(c));
    raw.on('end', () => {
      const req: RecordedRequest = {
        method: raw.method ?? 'GET',
        path: raw.url ?? '/',
        headers: raw.headers,
        body: Buffer.concat(chunks).toString('utf8'),
        at: Date.now(),
      };
      requests.push(req);
      handler(req, res, raw);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: (server.address() as AddressInfo).port,
    server,
    requests,
    hits: (path) => requests.filter((r) => r.path.split('?')[0] === path),
    setHandler: (next) => {
      handler = next;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export interface TestWsServer {
  port: number;
  /** Every accepted connection, in order, with the messages it received. */
  connections: Array<{ socket: ServerSocket; url: string; received: Array<Record<string, unknown>> }>;
  close: () => Promise<void>;
}

/**
 * A WebSocket server on its own port. `accept` false refuses every upgrade
 * (each open attempt then fails).
 */
export async function startWsServer(
  options: { accept?: () => boolean; http?: TestHttpServer } = {},
): Promise<TestWsServer> {
  const connections: TestWsServer['connections'] = [];
  const http =
    options.http?.server ??
    createServer((_req, res) => {
      res.writeHead(404);
      res.end();
    });
  const wss = new WebSocketServer({ noServer: true });
  http.on('upgrade', (req, socket, head) => {
    if (options.accept && !options.accept()) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const entry = { socket: ws, url: req.url ?? '', received: [] as Array<Record<string, unknown>> };
      connections.push(entry);
      ws.on('message', (data) => entry.received.push(JSON.parse(String(data)) as Record<string, unknown>));
    });
  });
  if (!options.http) await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  return {
    port: (http.address() as AddressInfo).port,
    connections,
    close: async () => {
      for (const client of wss.clients) client.terminate();
      wss.close();
      if (options.http) return options.http.close();
      await new Promise<void>((resolve) => {
        http.closeAllConnections();
        http.close(() => resolve());
      });
    },
  };
}

/**
 * Polls with real time even while the test fakes timers (vi.waitFor would
 * move the fake clock on every check). The default deadline leaves room for a
 * busy machine; the test's own time-out (20 s) is the outer bound.
 */
export async function waitUntil(predicate: () => boolean, timeoutMs = 15_000): Promise<void> {
  const { setTimeout: realSleep } = await import('node:timers/promises');
  const deadline = performance.now() + timeoutMs;
  while (!predicate()) {
    if (performance.now() > deadline) throw new Error('condition not reached in time');
    await realSleep(5);
  }
}

/**
 * The fetch of this test environment is Node's, which does not read jsdom's
 * FormData; build forms with Node's own class.
 */
export async function nodeFormData(): Promise<FormData> {
  const form = await new Response(new URLSearchParams('')).formData();
  return new (form.constructor as typeof FormData)();
}
