import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeClock, restoreClock } from '../test/clock';
import { drop, json, nodeFormData, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import {
  ApiError,
  OfflineError,
  REFRESH_TIMEOUT_MS,
  TimeoutError,
  UncertainWriteError,
  apiFetch,
  apiUpload,
  getBaseUrl,
  isBackendReadyForAuth,
  registerAuthCallbacks,
  setBackendVerifiedReady,
} from './client';

let server: TestHttpServer;

function useBackend(port: number): void {
  localStorage.setItem('backend_port', String(port));
  setBackendVerifiedReady(true);
}

/** Waits (in real time) until the server has seen `count` requests to `path`. */
async function advanceUntil(path: string, count: number): Promise<void> {
  await waitUntil(() => server.hits(path).length >= count);
}

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 200, { ok: true }));
  useBackend(server.port);
  document.cookie = 'csrf_token=abc%20123; path=/';
});

afterEach(async () => {
  restoreClock();
  registerAuthCallbacks({});
  document.cookie = 'csrf_token=; Max-Age=0; path=/';
  await server.close();
});

describe('base URL and readiness', () => {
  it('runs as a desktop page: requests go to the loopback backend', () => {
    expect(window.__ZORVI__).toBe(bridge);
    expect(getBaseUrl()).toBe(`http://127.0.0.1:${server.port}`);
  });

  it.each([
    ['0', 8080],
    ['70000', 8080],
    ['abc', 8080],
    ['', 8080],
    [null, 8080],
    ['65535', 65535],
    ['1', 1],
  ])('backend_port %j gives port %i', (stored, port) => {
    if (stored === null) localStorage.removeItem('backend_port');
    else localStorage.setItem('backend_port', stored);
    expect(getBaseUrl()).toBe(`http://127.0.0.1:${port}`);
  });

  it('refuses to send before verification, and after another window changed the port', async () => {
    setBackendVerifiedReady(false);
    await expect(apiFetch('/api/x')).rejects.toBeInstanceOf(OfflineError);
    useBackend(server.port);
    expect(isBackendReadyForAuth()).toBe(true);
    localStorage.setItem('backend_port', String(server.port + 1));
    expect(isBackendReadyForAuth()).toBe(false);
    await expect(apiFetch('/api/x')).rejects.toBeInstanceOf(OfflineError);
    expect(server.requests).toHaveLength(0);
  });
});

describe('apiFetch', () => {
  it('sends the bearer token, the CSRF header of the cookie and JSON; a 204 resolves with nothing', async () => {
    localStorage.setItem('auth_token', 'tok-1');
    server.setHandler((_req, res) => {
      res.writeHead(204);
      res.end();
    });
    await expect(apiFetch('/api/items', { method: 'POST', body: '{}' })).resolves.toBeUndefined();
    const [req] = server.requests;
    expect(req.headers.authorization).toBe('Bearer tok-1');
    expect(req.headers['x-csrf-token']).toBe('abc 123');
    expect(req.headers['content-type']).toBe('application/json');
  });

  it('does not send the local placeholder token', async () => {
    localStorage.setItem('auth_token', 'local');
    await apiFetch('/api/items');
    expect(server.requests[0].headers.authorization).toBeUndefined();
  });

  it('fetches the CSRF cookie first when a write finds none', async () => {
    document.cookie = 'csrf_token=; Max-Age=0; path=/';
    await apiFetch('/api/items', { method: 'DELETE' });
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      'GET /api/health',
      'DELETE /api/items',
    ]);
    expect(server.requests[1].headers['x-csrf-token']).toBeUndefined();
  });

  it('raises UncertainWriteError after one attempt when a POST loses its connection', async () => {
    server.setHandler((_req, _res, raw) => drop(raw));
    await expect(apiFetch('/api/items', { method: 'POST', body: '{}' })).rejects.toBeInstanceOf(
      UncertainWriteError,
    );
    expect(server.hits('/api/items')).toHaveLength(1);
  });

  it('tries a GET four times, 1, 2 and 3 s apart, then raises OfflineError', async () => {
    const timerArmed = fakeClock();
    server.setHandler((_req, _res, raw) => drop(raw));
    const result = apiFetch('/api/items').catch((err: unknown) => err);
    for (let attempt = 1; attempt <= 3; attempt++) {
      await timerArmed(1000 * attempt);
      await vi.advanceTimersByTimeAsync(1000 * attempt);
    }

    await advanceUntil('/api/items', 4);
    expect(await result).toBeInstanceOf(OfflineError);
    const times = server.hits('/api/items').map((r) => r.at);
    expect(times.slice(1).map((t, i) => t - times[i])).toEqual([1000, 2000, 3000]);
  });

  it.each([
    ['POST', 1],
    ['GET', 4],
  ])('a 503 on %s is attempted %i time(s), then reported as ApiError 503', async (method, attempts) => {
    const timerArmed = fakeClock();
    server.setHandler((_req, res) => json(res, 503, { message: 'busy' }));
    const result = apiFetch('/api/items', { method }).catch((err: unknown) => err);
    for (let attempt = 1; attempt < attempts; attempt++) {
      await timerArmed(1000 * attempt);
      await vi.advanceTimersByTimeAsync(1000 * attempt);
    }
    const err = await result;
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).status).toBe(503);
    expect((err as ApiError).message).toBe('busy');
    expect(server.hits('/api/items')).toHaveLength(attempts);
  });

  it('waits Retry-After seconds before the next attempt', async () => {
    const timerArmed = fakeClock();
    server.setHandler((req, res) =>
      server.hits('/api/items').length === 1
        ? json(res, 429, {}, { 'Retry-After': '2' })
        : json(res, 200, { path: req.path }),
    );
    const result = apiFetch('/api/items');
    await timerArmed(2000);
    await vi.advanceTimersByTimeAsync(1999);
    expect(server.hits('/api/items')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({ path: '/api/items' });
    const [first, second] = server.hits('/api/items');
    expect(second.at - first.at).toBe(2000);
  });

  it('raises TimeoutError when no answer head arrives in time', async () => {
    fakeClock();
    server.setHandler(() => undefined);
    const result = apiFetch('/api/slow', {}, 500).catch((err: unknown) => err);
    await advanceUntil('/api/slow', 1);
    await vi.advanceTimersByTimeAsync(500);
    expect(await result).toBeInstanceOf(TimeoutError);
  });

  it('counts a CSRF cookie request that never answers against the time-out of the write', async () => {
    fakeClock();
    document.cookie = 'csrf_token=; Max-Age=0; path=/';
    server.setHandler((req, res) => (req.path === '/api/health' ? undefined : json(res, 200, {})));
    const result = apiFetch('/api/items', { method: 'POST', body: '{}' }, 500).catch((err: unknown) => err);
    await advanceUntil('/api/health', 1);
    await vi.advanceTimersByTimeAsync(500);
    expect(await result).toBeInstanceOf(TimeoutError);
    expect(server.hits('/api/items')).toHaveLength(0);
  });

  it('rejects a caller-aborted request as TimeoutError without sending', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(apiFetch('/api/items', { signal: controller.signal })).rejects.toBeInstanceOf(TimeoutError);
    expect(server.hits('/api/items')).toHaveLength(0);
  });

  it('rejects with TimeoutError when the caller aborts after the answer head arrived', async () => {
    let finishBody: () => void = () => undefined;
    server.setHandler((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"a":');
      finishBody = () => res.end('1}');
    });
    let headArrived = false;
    const realFetch = globalThis.fetch;
    vi.stubGlobal('fetch', async (...args: Parameters<typeof fetch>) => {
      const response = await realFetch(...args);
      headArrived = true;
      return response;
    });
    try {
      const controller = new AbortController();
      const result = apiFetch('/api/items', { signal: controller.signal }).catch((err: unknown) => err);
      await waitUntil(() => headArrived);
      controller.abort();
      finishBody();
      expect(await result).toBeInstanceOf(TimeoutError);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('ends the wait before a retry at once when the caller aborts', async () => {
    const timerArmed = fakeClock();
    server.setHandler((_req, res) => json(res, 503, {}));
    const controller = new AbortController();
    const result = apiFetch('/api/items', { signal: controller.signal }).catch((err: unknown) => err);
    await timerArmed(1000);
    controller.abort();
    expect(await result).toBeInstanceOf(TimeoutError);
    expect(server.hits('/api/items')).toHaveLength(1);
  });

  it.each([
    ['a GET with a body', { method: 'GET', body: '{}' }],
    ['a HEAD with a body', { method: 'HEAD', body: '{}' }],
    ['a POST that cannot be built', { method: 'POST', body: '{}', cache: 'only-if-cached' as const }],
  ])('reports %s as the TypeError it is, at once and without sending', async (_name, init) => {
    const err = await apiFetch('/api/items', init).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err).not.toBeInstanceOf(OfflineError);
    expect(err).not.toBeInstanceOf(UncertainWriteError);
    expect(server.hits('/api/items')).toHaveLength(0);
  });
});

describe('401 handling', () => {
  it('repeats with the new token a 401 of a request sent before another request refreshed', async () => {
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    let answerSlow: () => void = () => {};
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') return json(res, 200, { access_token: 'new' });
      if (req.headers.authorization !== 'Bearer old') {
        return json(res, 200, { path: req.path, auth: req.headers.authorization });
      }
      // The slow request's 401 comes only after the fast one has refreshed and been repeated.
      if (req.path === '/api/slow') answerSlow = () => json(res, 401, { error: 'AUTH_1002' });
      else json(res, 401, { error: 'AUTH_1002' });
    });
    const slow = apiFetch('/api/slow');
    await advanceUntil('/api/slow', 1);
    expect(await apiFetch('/api/fast')).toEqual({ path: '/api/fast', auth: 'Bearer new' });
    answerSlow();
    expect(await slow).toEqual({ path: '/api/slow', auth: 'Bearer new' });
    expect(server.hits('/api/refresh')).toHaveLength(1);
  });

  it('makes two simultaneous 401s share one refresh, then repeats both with the new token', async () => {
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    const refreshed = vi.fn();
    registerAuthCallbacks({ onTokenRefreshed: refreshed });
    const unanswered: Array<() => void> = [];
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') {
        expect(JSON.parse(req.body)).toEqual({ refresh_token: 'r1' });
        json(res, 200, { access_token: 'new' });
      } else if (req.headers.authorization === 'Bearer old') {
        // Answer only when both requests have arrived, so their 401s overlap.
        unanswered.push(() => json(res, 401, { error: 'AUTH_1002' }));
        if (unanswered.length === 2) for (const answer of unanswered.splice(0)) answer();
      } else {
        json(res, 200, { path: req.path, auth: req.headers.authorization });
      }
    });
    const [a, b] = await Promise.all([apiFetch('/api/a'), apiFetch('/api/b')]);
    expect(a).toEqual({ path: '/api/a', auth: 'Bearer new' });
    expect(b).toEqual({ path: '/api/b', auth: 'Bearer new' });
    expect(server.hits('/api/refresh')).toHaveLength(1);
    expect(localStorage.getItem('auth_token')).toBe('new');
    expect(refreshed).toHaveBeenCalledExactlyOnceWith('new');
  });

  it("leaves another tab's new tokens in place when a refresh fails meanwhile", async () => {
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') {
        // Another tab signs in while this refresh is under way.
        localStorage.setItem('auth_token', 'other-access');
        localStorage.setItem('refresh_token', 'other-refresh');
        json(res, 401, { error: 'AUTH_1002' });
      } else {
        json(res, 401, { message: 'expired' });
      }
    });
    const err = await apiFetch('/api/a').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).status).toBe(401);
    expect(localStorage.getItem('auth_token')).toBe('other-access');
    expect(localStorage.getItem('refresh_token')).toBe('other-refresh');
    expect(expired).not.toHaveBeenCalled();
  });

  it('ends the session when the refresh is refused', async () => {
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((_req, res) => json(res, 401, {}));
    await expect(apiFetch('/api/a')).rejects.toMatchObject({ name: 'ApiError', status: 401 });
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(localStorage.getItem('refresh_token')).toBeNull();
    expect(expired).toHaveBeenCalledOnce();
  });

  it("does not repeat user A's request with user B's token when B signed in meanwhile", async () => {
    localStorage.setItem('auth_token', 'a-access');
    localStorage.setItem('refresh_token', 'a-refresh');
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((req, res) => {
      if (req.path !== '/api/a') return json(res, 200, {});
      // B signs in (in another window) while A's request is under way.
      localStorage.setItem('auth_token', 'b-access');
      localStorage.setItem('refresh_token', 'b-refresh');
      json(res, 401, {});
    });
    await expect(apiFetch('/api/a')).rejects.toMatchObject({ name: 'ApiError', status: 401 });
    expect(server.hits('/api/a').map((r) => r.headers.authorization)).toEqual(['Bearer a-access']);
    expect(server.hits('/api/refresh')).toHaveLength(0);
    expect(localStorage.getItem('auth_token')).toBe('b-access');
    expect(localStorage.getItem('refresh_token')).toBe('b-refresh');
    expect(expired).not.toHaveBeenCalled();
  });

  it('fails every request waiting for a refresh that never answers with TimeoutError and keeps the tokens', async () => {
    fakeClock();
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') return; // never answers
      json(res, 401, {});
    });
    const first = apiFetch('/api/a').catch((err: unknown) => err);
    await advanceUntil('/api/refresh', 1);
    // A later 401 joins the refresh under way.
    const second = apiFetch('/api/b').catch((err: unknown) => err);
    await advanceUntil('/api/b', 1);
    await vi.advanceTimersByTimeAsync(REFRESH_TIMEOUT_MS);
    expect(await first).toBeInstanceOf(TimeoutError);
    expect(await second).toBeInstanceOf(TimeoutError);
    expect(server.hits('/api/refresh')).toHaveLength(1);
    expect(localStorage.getItem('auth_token')).toBe('old');
    expect(localStorage.getItem('refresh_token')).toBe('r1');
    expect(expired).not.toHaveBeenCalled();
  });

  it('reports a 401 without stored tokens as ApiError and keeps the (absent) session', async () => {
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((_req, res) => json(res, 401, {}));
    await expect(apiFetch('/api/a')).rejects.toMatchObject({ status: 401 });
    expect(server.hits('/api/refresh')).toHaveLength(0);
    expect(expired).not.toHaveBeenCalled();
  });
});

describe('apiUpload', () => {
  it('posts the form with its own content type and parses the answer', async () => {
    server.setHandler((req, res) => json(res, 200, { type: req.headers['content-type'], body: req.body }));
    const form = await nodeFormData();
    form.append('note', 'hello');
    const answer = await apiUpload<{ type: string; body: string }>('/api/upload', form);
    expect(answer.type).toMatch(/^multipart\/form-data; boundary=/);
    expect(answer.body).toContain('hello');
  });

  it('repeats an upload after a 429 and after a refreshed 401, at most twice', async () => {
    const timerArmed = fakeClock();
    localStorage.setItem('auth_token', 'old');
    localStorage.setItem('refresh_token', 'r1');
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') return json(res, 200, { access_token: 'new' });
      const uploads = server.hits('/api/upload').length;
      if (uploads === 1) return json(res, 429, {});
      if (req.headers.authorization === 'Bearer old') return json(res, 401, {});
      json(res, 200, { auth: req.headers.authorization });
    });
    const result = apiUpload('/api/upload', await nodeFormData());
    await timerArmed(1000);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toEqual({ auth: 'Bearer new' });
    expect(server.hits('/api/upload')).toHaveLength(3);
    expect(server.hits('/api/refresh')).toHaveLength(1);
  });

  it('gives up after the retries and reports the 429 as ApiError', async () => {
    const timerArmed = fakeClock();
    server.setHandler((_req, res) => json(res, 429, {}));
    const result = apiUpload('/api/upload', await nodeFormData(), 1).catch((err: unknown) => err);
    await timerArmed(1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await result).toMatchObject({ name: 'ApiError', status: 429 });
    expect(server.hits('/api/upload')).toHaveLength(2);
  });

  it('ends the session when an upload gets a 401 that cannot be refreshed', async () => {
    localStorage.setItem('auth_token', 'old');
    const expired = vi.fn();
    registerAuthCallbacks({ onSessionExpired: expired });
    server.setHandler((_req, res) => json(res, 401, {}));
    await expect(apiUpload('/api/upload', await nodeFormData())).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(expired).toHaveBeenCalledOnce();
    expect(server.hits('/api/upload')).toHaveLength(1);
  });

  it('never repeats an upload whose connection dropped', async () => {
    server.setHandler((_req, _res, raw) => drop(raw));
    await expect(apiUpload('/api/upload', await nodeFormData())).rejects.toBeInstanceOf(UncertainWriteError);
    expect(server.hits('/api/upload')).toHaveLength(1);
  });
});
