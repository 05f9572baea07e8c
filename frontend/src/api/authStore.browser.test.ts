import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realtime } from '../realtime/channel';
import { useModelsStore } from '../stores/modelsStore';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { useAuthStore } from './authStore';
import { REFRESH_TIMEOUT_MS, TimeoutError, apiFetch } from './client';

// Browser platform: requests are relative to the page's own site. The test
// server stands in for that site; fetch resolves relative paths against it as
// a browser resolves them against the page.

let server: TestHttpServer;

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  const realFetch = globalThis.fetch;
  const origin = `http://127.0.0.1:${server.port}`;
  vi.stubGlobal('fetch', (input: string, init?: RequestInit) => realFetch(new URL(input, origin), init));
  document.cookie = 'csrf_token=c1; path=/';
  useAuthStore.setState({ user: null, token: null, isAuthenticated: false, isResolved: false, error: null });
});

afterEach(async () => {
  restoreClock();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.cookie = 'csrf_token=; Max-Age=0; path=/';
  await server.close();
});

describe('session on the browser platform', () => {
  it('is not the local user: without a token checkAuth resolves signed out', async () => {
    expect(useAuthStore.getState().isLocal).toBe(false);
    await useAuthStore.getState().checkAuth();
    expect(useAuthStore.getState()).toMatchObject({
      user: null,
      token: null,
      isAuthenticated: false,
      isResolved: true,
    });
    expect(server.requests).toHaveLength(0);
  });

  it('signs out: tells the backend, forgets the tokens, empties user data and closes the channel', async () => {
    localStorage.setItem('auth_token', 'a1');
    localStorage.setItem('refresh_token', 'r1');
    useAuthStore.setState({
      user: { username: 'bob', display_name: '', role: 'user' },
      isAuthenticated: true,
    });
    useModelsStore.setState({ models: [{ name: 'm' }] });
    const disconnect = vi.spyOn(realtime, 'disconnect');
    server.setHandler((_req, res) => {
      res.writeHead(204);
      res.end();
    });
    await useAuthStore.getState().logout();
    const [request] = server.hits('/api/logout');
    expect(JSON.parse(request.body)).toEqual({ refresh_token: 'r1' });
    expect(request.headers['x-csrf-token']).toBe('c1');
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(localStorage.getItem('refresh_token')).toBeNull();
    expect(useModelsStore.getState().models).toEqual([]);
    expect(disconnect).toHaveBeenCalled();
    expect(useAuthStore.getState()).toMatchObject({ user: null, isAuthenticated: false, isResolved: true });
  });

  it('signs out even when the backend cannot be told', async () => {
    server.setHandler((_req, res) => json(res, 500, {}));
    useAuthStore.setState({ isAuthenticated: true });
    await useAuthStore.getState().logout();
    expect(JSON.parse(server.hits('/api/logout')[0].body)).toEqual({});
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it('ends the session when the refresh token is refused', async () => {
    localStorage.setItem('auth_token', 'a1');
    localStorage.setItem('refresh_token', 'r1');
    useAuthStore.setState({
      user: { username: 'bob', display_name: '', role: 'user' },
      isAuthenticated: true,
    });
    useModelsStore.setState({ models: [{ name: 'of-bob' }] });
    server.setHandler((_req, res) => json(res, 401, {}));
    await expect(apiFetch('/api/conversations')).rejects.toMatchObject({ status: 401 });
    expect(server.hits('/api/refresh')).toHaveLength(1);
    // The next person at this browser must not see bob's data.
    await waitUntil(() => useModelsStore.getState().models.length === 0);
    expect(useAuthStore.getState()).toMatchObject({
      user: null,
      token: null,
      isAuthenticated: false,
      isResolved: true,
    });
    expect(document.cookie).not.toContain('csrf_token');
  });

  it('stays signed in when the refresh does not answer in time', async () => {
    fakeClock();
    localStorage.setItem('auth_token', 'a1');
    localStorage.setItem('refresh_token', 'r1');
    const bob = { username: 'bob', display_name: '', role: 'user' };
    useAuthStore.setState({ user: bob, token: 'a1', isAuthenticated: true });
    server.setHandler((req, res) => {
      if (req.path !== '/api/refresh') json(res, 401, {});
    });
    const result = apiFetch('/api/conversations').catch((err: unknown) => err);
    await waitUntil(() => server.hits('/api/refresh').length === 1);
    await vi.advanceTimersByTimeAsync(REFRESH_TIMEOUT_MS);
    expect(await result).toBeInstanceOf(TimeoutError);
    expect(localStorage.getItem('auth_token')).toBe('a1');
    expect(useAuthStore.getState()).toMatchObject({ user: bob, isAuthenticated: true });
  });

  it('does not let a slow session check bring back the user a sign-in replaced', async () => {
    localStorage.setItem('auth_token', 'ann-token');
    let answerUser: () => void = () => undefined;
    server.setHandler((req, res) => {
      if (req.path === '/api/user') {
        answerUser = () => json(res, 200, { id: 1, username: 'ann', display_name: 'Ann', role: 'user' });
      } else if (req.path === '/api/login') {
        json(res, 200, {
          access_token: 'bob-token',
          user: { id: 2, username: 'bob', display_name: '', role: 'user' },
        });
      } else {
        json(res, 404, {});
      }
    });
    const check = useAuthStore.getState().checkAuth();
    await waitUntil(() => server.hits('/api/user').length === 1);
    await expect(useAuthStore.getState().login('bob', 'pw')).resolves.toBe(true);
    answerUser();
    await check;
    expect(useAuthStore.getState()).toMatchObject({ user: { username: 'bob' }, token: 'bob-token' });
  });

  it('takes the new access token of a refresh', async () => {
    localStorage.setItem('auth_token', 'a1');
    localStorage.setItem('refresh_token', 'r1');
    server.setHandler((req, res) => {
      if (req.path === '/api/refresh') return json(res, 200, { access_token: 'a2' });
      if (req.headers.authorization === 'Bearer a2') return json(res, 200, { ok: 1 });
      json(res, 401, {});
    });
    await expect(apiFetch('/api/conversations')).resolves.toEqual({ ok: 1 });
    expect(useAuthStore.getState().token).toBe('a2');
  });
});
