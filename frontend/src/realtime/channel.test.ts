import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { setDesktopToken } from '../api/desktopToken';
import { fakeClock, restoreClock } from '../test/clock';
import {
  json,
  startHttpServer,
  startWsServer,
  waitUntil,
  type TestHttpServer,
  type TestWsServer,
} from '../test/servers';
import { RealtimeChannel, type ChannelState, type RealtimeMessage } from './channel';

let http: TestHttpServer;
let ws: TestWsServer;
let accepting = true;
let channel: RealtimeChannel;
let messages: RealtimeMessage[];
let states: Array<[ChannelState, number]>;
let windowEvents: string[];

const onWindowEvent = (event: Event) => windowEvents.push(event.type);

beforeEach(async () => {
  accepting = true;
  http = await startHttpServer((_req, res) => json(res, 404, {}));
  ws = await startWsServer({ http, accept: () => accepting });
  localStorage.setItem('backend_port', String(http.port));
  setBackendVerifiedReady(true);
  channel = new RealtimeChannel();
  messages = [];
  states = [];
  windowEvents = [];
  channel.on('*', (m) => messages.push(m));
  channel.setStateHandler((state) => states.push([state, Date.now()]));
  window.addEventListener('backend-online', onWindowEvent);
  window.addEventListener('backend-offline', onWindowEvent);
});

afterEach(async () => {
  channel.disconnect();
  restoreClock();
  window.removeEventListener('backend-online', onWindowEvent);
  window.removeEventListener('backend-offline', onWindowEvent);
  await ws.close();
});

function types(list: Array<Record<string, unknown>>): unknown[] {
  return list.map((m) => m.type);
}

/** Three refused opens: reconnecting after 1 000 ms, again after 1 500 ms, then offline. */
async function failThreeTimes(timerArmed: (ms: number) => Promise<void>): Promise<void> {
  accepting = false;
  channel.connect();
  await timerArmed(1000);
  await vi.advanceTimersByTimeAsync(1000);
  await timerArmed(1500);
  await vi.advanceTimersByTimeAsync(1500);
  await waitUntil(() => channel.isUsingSSE());
}

describe('connecting and failing', () => {
  it('reconnects after 1 000 and 1 500 ms, then goes offline with a fallback message', async () => {
    const timerArmed = fakeClock();
    const start = Date.now();
    await failThreeTimes(timerArmed);
    expect(states.map(([s, at]) => [s, at - start])).toEqual([
      ['reconnecting', 0],
      ['reconnecting', 1000],
      ['offline', 2500],
    ]);
    expect(messages).toEqual([{ type: 'fallback', message: 'wsOfflineFallback' }]);
    expect(windowEvents).toEqual(['backend-offline']);
    expect(channel.isConnected()).toBe(false);
  });

  it('leaves fallback when the background reconnection finds the backend again', async () => {
    const timerArmed = fakeClock();
    await failThreeTimes(timerArmed);
    accepting = true;
    await timerArmed(5000);
    await vi.advanceTimersByTimeAsync(5000);
    await waitUntil(() => channel.isConnected());
    await vi.advanceTimersByTimeAsync(1000);
    expect(channel.isUsingSSE()).toBe(false);
    expect(states.at(-1)?.[0]).toBe('connected');
    expect(windowEvents).toEqual(['backend-offline', 'backend-online']);
  });

  it('opens with init (carrying a real token) and flushes the queue in order', async () => {
    localStorage.setItem('auth_token', 'tok-9');
    http.setHandler((req, res) =>
      req.path === '/api/ws-ticket' ? json(res, 200, { ticket: 'a b' }) : json(res, 404, {}),
    );
    channel.connect();
    channel.send({ type: 'chat', message: 'one' });
    channel.send({ type: 'subscribe', topic: 'x' });
    channel.send({ type: 'chat', message: 'two' });
    expect(channel.getPendingCount()).toBe(3);
    await waitUntil(() => ws.connections[0]?.received.length === 4);
    expect(ws.connections[0].url).toBe('/api/ws?ticket=a%20b');
    expect(ws.connections[0].received).toEqual([
      { type: 'init', token: 'tok-9' },
      { type: 'chat', message: 'one' },
      { type: 'subscribe', topic: 'x' },
      { type: 'chat', message: 'two' },
    ]);
    expect(channel.getPendingCount()).toBe(0);
    expect(windowEvents).toEqual(['backend-online']);
  });

  it.each([
    ['the host token of this port', null, 'port', { type: 'init', desktop_token: 'host-1' }],
    ['a host token of another port', null, 'other', { type: 'init' }],
    ['a signed-in token before the host token', 'tok-9', 'port', { type: 'init', token: 'tok-9' }],
  ])('signs the desktop socket in with %s', async (_name, access, port, init) => {
    if (access) {
      localStorage.setItem('auth_token', access);
      http.setHandler((req, res) => json(res, req.path === '/api/ws-ticket' ? 200 : 404, { ticket: 't' }));
    }
    setDesktopToken(port === 'port' ? http.port : http.port + 1, 'host-1');
    try {
      channel.connect();
      await waitUntil(() => ws.connections[0]?.received.length === 1);
      expect(ws.connections[0].received).toEqual([init]);
    } finally {
      setDesktopToken(0, null);
    }
  });

  it('opens nothing when disconnected while the ticket request is under way', async () => {
    localStorage.setItem('auth_token', 'tok-9');
    let answerTicket: () => void = () => undefined;
    http.setHandler((req, res) => {
      if (req.path !== '/api/ws-ticket') return json(res, 200, {});
      if (http.hits('/api/ws-ticket').length === 1) answerTicket = () => json(res, 200, { ticket: 'old' });
      else json(res, 200, { ticket: 'new' });
    });
    channel.connect();
    await waitUntil(() => http.hits('/api/ws-ticket').length === 1);
    channel.disconnect();
    answerTicket();
    // The next connection starts after the old ticket arrived; only it may open.
    channel.connect();
    await waitUntil(() => ws.connections.some((c) => c.received.length === 1));
    await waitUntil(() => channel.isConnected());
    expect(ws.connections.map((c) => c.url)).toEqual(['/api/ws?ticket=new']);
  });

  it('uses the REST client’s port rule, so a port the socket address cannot take still connects', async () => {
    localStorage.setItem('backend_port', `${http.port}.0`);
    channel.connect();
    await waitUntil(() => channel.isConnected());
    expect(ws.connections).toHaveLength(1);
  });

  it('counts a socket that cannot be created as a failed connection and falls back after three', async () => {
    const timerArmed = fakeClock();
    const RealWebSocket = globalThis.WebSocket;
    globalThis.WebSocket = class {
      constructor() {
        throw new SyntaxError('cannot open');
      }
    } as unknown as typeof WebSocket;
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      channel.connect();
      await timerArmed(1000);
      await vi.advanceTimersByTimeAsync(1000);
      await timerArmed(1500);
      await vi.advanceTimersByTimeAsync(1500);
      await waitUntil(() => channel.isUsingSSE());
    } finally {
      globalThis.WebSocket = RealWebSocket;
    }
    expect(states.map(([state]) => state)).toEqual(['reconnecting', 'reconnecting', 'offline']);
    expect(consoleError).toHaveBeenCalledTimes(3);
  });

  it('starts counting failures afresh after a connection opened', async () => {
    const timerArmed = fakeClock();
    accepting = false;
    channel.connect();
    await timerArmed(1000);
    accepting = true;
    await vi.advanceTimersByTimeAsync(1000);
    await waitUntil(() => channel.isConnected());
    accepting = false;
    ws.connections[0].socket.close();
    await timerArmed(1000);
    await vi.advanceTimersByTimeAsync(1000);
    await timerArmed(1500);
    expect(channel.isUsingSSE()).toBe(false);
    expect(states.map(([state]) => state)).toEqual([
      'reconnecting',
      'connected',
      'reconnecting',
      'reconnecting',
    ]);
  });

  it('drops what was queued when disconnected, so a later connection does not send it', async () => {
    channel.connect();
    channel.send({ type: 'chat', message: 'of the previous session' });
    expect(channel.getPendingCount()).toBe(1);
    channel.disconnect();
    expect(channel.getPendingCount()).toBe(0);
    channel.connect();
    await waitUntil(() => ws.connections.at(-1)?.received.length === 1);
    channel.sendWebSocketOnly({ type: 'marker' });
    await waitUntil(() => ws.connections.at(-1)?.received.length === 2);
    expect(types(ws.connections.flatMap((c) => c.received))).toEqual(['init', 'marker']);
  });
});

describe('keeping alive', () => {
  it('answers a server ping with pong', async () => {
    channel.connect();
    await waitUntil(() => ws.connections[0]?.received.length === 1);
    ws.connections[0].socket.send(JSON.stringify({ type: 'ping' }));
    await waitUntil(() => ws.connections[0].received.length === 2);
    expect(ws.connections[0].received[1]).toEqual({ type: 'pong' });
    expect(messages).toEqual([]);
  });

  it('pings every 20 s and replaces a socket silent for over 90 s at the next heartbeat', async () => {
    fakeClock();
    const resets = vi.fn();
    channel.onConnectionReset(resets);
    channel.connect();
    await waitUntil(() => channel.isConnected());
    for (let beat = 1; beat <= 4; beat++) {
      await vi.advanceTimersByTimeAsync(20_000);
      await waitUntil(() => ws.connections[0].received.length === 1 + beat);
    }
    expect(types(ws.connections[0].received)).toEqual(['init', 'ping', 'ping', 'ping', 'ping']);
    expect(ws.connections).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    await waitUntil(() => ws.connections[1]?.received.length === 1);
    expect(resets).toHaveBeenCalledOnce();
    expect(types(ws.connections[1].received)).toEqual(['init']);
  });

  it('queues a message sent on a socket silent for over 90 s and sends it over a new one', async () => {
    fakeClock();
    channel.connect();
    await waitUntil(() => channel.isConnected());
    // Four heartbeats (20..80 s) find the socket not yet silent; at 90 s + 1 ms it is.
    await vi.advanceTimersByTimeAsync(90_001);
    await waitUntil(() => ws.connections[0].received.length === 5);
    channel.send({ type: 'chat', message: 'after the silence' });
    await waitUntil(() => ws.connections[1]?.received.length === 2);
    expect(types(ws.connections[0].received)).toEqual(['init', 'ping', 'ping', 'ping', 'ping']);
    expect(ws.connections[1].received).toEqual([
      { type: 'init' },
      { type: 'chat', message: 'after the silence' },
    ]);
  });

  it('reports a chat without any reply for 90 s as responseTimeout and reconnects', async () => {
    fakeClock();
    channel.connect();
    await waitUntil(() => channel.isConnected());
    channel.send({ type: 'chat', message: 'hi' });
    await vi.advanceTimersByTimeAsync(89_999);
    expect(messages).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await waitUntil(() => ws.connections.length === 2);
    expect(messages).toContainEqual({ type: 'error', message: 'responseTimeout' });
  });

  it('forgets the wait for a reply when the socket it went over closes', async () => {
    const timerArmed = fakeClock();
    channel.connect();
    await waitUntil(() => channel.isConnected());
    channel.send({ type: 'chat', message: 'hi' });
    await waitUntil(() => ws.connections[0].received.length === 2);
    ws.connections[0].socket.close();
    await timerArmed(1000);
    await vi.advanceTimersByTimeAsync(1000);
    await waitUntil(() => channel.isConnected());
    await vi.advanceTimersByTimeAsync(90_000);
    expect(messages).toEqual([]);
    expect(ws.connections).toHaveLength(2);
    expect(channel.isConnected()).toBe(true);
  });
});

describe('visibility', () => {
  it('reconnects at once when the page becomes visible after the socket closed', async () => {
    fakeClock();
    channel.connect();
    await waitUntil(() => ws.connections[0]?.received.length === 1);
    ws.connections[0].socket.close();
    await waitUntil(() => states.at(-1)?.[0] === 'reconnecting');
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await waitUntil(() => ws.connections[1]?.received.length === 1);
    expect(states.map(([state]) => state)).toEqual(['connected', 'reconnecting', 'connected']);
  });
});

describe('sending', () => {
  it('sends a chat over HTTP while offline and delivers the stream as chunk and done', async () => {
    const timerArmed = fakeClock();
    await failThreeTimes(timerArmed);
    http.setHandler((req, res) => {
      if (req.path !== '/api/chat') return json(res, 404, {});
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('data: {"content":"Hel"}\n\ndata: not json\n\n');
      res.write('data: {"content":"lo 世');
      res.end('界"}\n\ndata: {"done":true}\n\ndata: [DONE]\n\n');
    });
    channel.send({ type: 'subscribe', topic: 'x' });
    channel.send({ type: 'chat', message: 'hello', conversation_id: 'c1' });
    await waitUntil(() => messages.some((m) => m.type === 'done'));
    const [request] = http.hits('/api/chat');
    expect(JSON.parse(request.body)).toEqual({
      type: 'chat',
      message: 'hello',
      conversation_id: 'c1',
      stream: true,
    });
    expect(http.requests.map((r) => r.path)).not.toContain('/api/subscribe');
    expect(messages.slice(1)).toEqual([
      { type: 'chunk', content: 'Hel', conversation_id: 'c1' },
      { type: 'chunk', content: 'lo 世界', conversation_id: 'c1' },
      { type: 'done', conversation_id: 'c1' },
    ]);
  });

  it('sends every message queued before the fallback by HTTP, one after another, in order', async () => {
    const timerArmed = fakeClock();
    http.setHandler((req, res) => {
      if (req.path !== '/api/chat') return json(res, 404, {});
      const { message } = JSON.parse(req.body) as { message: string };
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end(`data: {"content":"re ${message}"}\n\ndata: {"done":true}\n\n`);
    });
    accepting = false;
    channel.connect();
    for (const text of ['one', 'two', 'three']) {
      channel.send({ type: 'chat', message: text, conversation_id: 'c1' });
    }
    expect(channel.getPendingCount()).toBe(3);
    await timerArmed(1000);
    await vi.advanceTimersByTimeAsync(1000);
    await timerArmed(1500);
    await vi.advanceTimersByTimeAsync(1500);
    await waitUntil(() => messages.filter((m) => m.type === 'done').length === 3);
    expect(http.hits('/api/chat').map((r) => (JSON.parse(r.body) as { message: string }).message)).toEqual([
      'one',
      'two',
      'three',
    ]);
    expect(messages.filter((m) => m.type !== 'fallback')).toEqual([
      { type: 'chunk', content: 're one', conversation_id: 'c1' },
      { type: 'done', conversation_id: 'c1' },
      { type: 'chunk', content: 're two', conversation_id: 'c1' },
      { type: 'done', conversation_id: 'c1' },
      { type: 'chunk', content: 're three', conversation_id: 'c1' },
      { type: 'done', conversation_id: 'c1' },
    ]);
  });

  it('aborts the HTTP chat on stop, without reporting an error', async () => {
    const timerArmed = fakeClock();
    await failThreeTimes(timerArmed);
    let requestClosed = false;
    http.setHandler((req, res, raw) => {
      if (req.path !== '/api/chat') return json(res, 404, {});
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('data: {"content":"part"}\n\n');
      raw.socket.on('close', () => {
        requestClosed = true;
      });
    });
    channel.send({ type: 'chat', message: 'long answer' });
    await waitUntil(() => messages.some((m) => m.type === 'chunk'));
    channel.send({ type: 'stop' });
    await waitUntil(() => requestClosed);
    expect(messages.map((m) => m.type)).toEqual(['fallback', 'chunk']);
  });

  it('reports a failed HTTP chat as connectionLost', async () => {
    const timerArmed = fakeClock();
    await failThreeTimes(timerArmed);
    http.setHandler((_req, res) => json(res, 500, {}));
    channel.send({ type: 'chat', message: 'hello' });
    await waitUntil(() => messages.length === 2);
    expect(messages[1]).toEqual({ type: 'error', message: 'connectionLost' });
  });

  it('sends over the socket only when it is open', async () => {
    expect(channel.sendWebSocketOnly({ type: 'x' })).toBe(false);
    expect(channel.getPendingCount()).toBe(0);
    channel.connect();
    await waitUntil(() => channel.isConnected());
    expect(channel.sendWebSocketOnly({ type: 'x' })).toBe(true);
    await waitUntil(() => ws.connections[0].received.length === 2);
  });

  it('dispatches by type, then to *, and runtime_event only to its own handlers', async () => {
    const byType = vi.fn();
    const runtime = vi.fn();
    channel.on('status', byType);
    const off = channel.on('runtime_event', runtime);
    channel.connect();
    await waitUntil(() => channel.isConnected());
    const server = ws.connections[0].socket;
    server.send(JSON.stringify({ type: 'status', n: 1 }));
    server.send('not json');
    server.send(JSON.stringify({ type: 'runtime_event', n: 2 }));
    await waitUntil(() => runtime.mock.calls.length === 1);
    off();
    server.send(JSON.stringify({ type: 'runtime_event', n: 3 }));
    server.send(JSON.stringify({ type: 'status', n: 4 }));
    await waitUntil(() => byType.mock.calls.length === 2);
    expect(byType.mock.calls.map(([m]) => (m as RealtimeMessage).n)).toEqual([1, 4]);
    expect(runtime).toHaveBeenCalledOnce();
    expect(messages).toEqual([
      { type: 'status', n: 1 },
      { type: 'status', n: 4 },
    ]);
  });
});
