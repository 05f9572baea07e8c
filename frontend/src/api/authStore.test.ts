import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useModelsStore } from '../stores/modelsStore';
import { json, startHttpServer, type TestHttpServer } from '../test/servers';
import { LOCAL_USER, useAuthStore } from './authStore';
import { setBackendVerifiedReady } from './client';

let server: TestHttpServer;

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
  useAuthStore.setState({
    user: LOCAL_USER,
    token: 'local',
    isAuthenticated: true,
    isResolved: false,
    error: null,
  });
});

afterEach(async () => {
  window.history.replaceState(null, '', '/');
  await server.close();
});

describe('login', () => {
  it('stores the tokens and the user, and empties the previous user’s data', async () => {
    useModelsStore.setState({ models: [{ name: 'm' }] });
    localStorage.setItem('workstation-tabs', '{}');
    sessionStorage.setItem('chat_draft', 'half a sentence');
    server.setHandler((req, res) => {
      expect(JSON.parse(req.body)).toEqual({ username: 'bob', password: 'pw' });
      expect(req.headers['x-csrf-token']).toBeUndefined();
      json(res, 200, {
        access_token: 'a1',
        refresh_token: 'r1',
        user: { id: 7, username: 'bob', display_name: 'Bob', role: 'user' },
      });
    });
    await expect(useAuthStore.getState().login('bob', 'pw')).resolves.toBe(true);
    const s = useAuthStore.getState();
    expect([s.user?.username, s.token, s.isAuthenticated, s.isResolved, s.error]).toEqual([
      'bob',
      'a1',
      true,
      true,
      null,
    ]);
    expect(localStorage.getItem('auth_token')).toBe('a1');
    expect(localStorage.getItem('refresh_token')).toBe('r1');
    expect(useModelsStore.getState().models).toEqual([]);
    expect(localStorage.getItem('workstation-tabs')).toBeNull();
    expect(sessionStorage.getItem('chat_draft')).toBeNull();
  });

  it.each([
    [401, {}, '使用者名稱或密碼錯誤'],
    [429, {}, '登入嘗試次數過多，請稍後再試'],
    [400, { message: '帳號已停用' }, '帳號已停用'],
    [500, {}, '伺服器回應錯誤（HTTP 500）'],
  ])('reports status %i as %s', async (status, body, message) => {
    server.setHandler((_req, res) => json(res, status, body));
    await expect(useAuthStore.getState().login('bob', 'pw')).resolves.toBe(false);
    expect(useAuthStore.getState()).toMatchObject({ error: message, isLoading: false });
    expect(localStorage.getItem('auth_token')).toBeNull();
  });

  it('reports an unreachable backend as offline', async () => {
    await server.close();
    await expect(useAuthStore.getState().login('bob', 'pw')).resolves.toBe(false);
    expect(useAuthStore.getState().error).toBe('無法連線到伺服器，請確認網路，或伺服器是否在執行');
    server = await startHttpServer((_req, res) => json(res, 404, {}));
  });
});

describe('checkAuth', () => {
  it('exchanges a single-sign-on code, clears the address bar and loads the user', async () => {
    window.history.replaceState(null, '', '/?sso_code=xyz');
    server.setHandler((req, res) => {
      if (req.path === '/api/sso/exchange') {
        expect(JSON.parse(req.body)).toEqual({ code: 'xyz' });
        return json(res, 200, { access_token: 'sso-a', refresh_token: 'sso-r' });
      }
      if (req.path === '/api/user') {
        expect(req.headers.authorization).toBe('Bearer sso-a');
        return json(res, 200, { id: 3, username: 'carol', display_name: 'Carol', role: 'staff', extra: 1 });
      }
      json(res, 200, {});
    });
    await useAuthStore.getState().checkAuth();
    expect(window.location.search).toBe('');
    expect(useAuthStore.getState()).toMatchObject({
      user: { id: 3, username: 'carol', display_name: 'Carol', role: 'staff' },
      token: 'sso-a',
      isAuthenticated: true,
      isResolved: true,
    });
  });

  it('falls back to the local user in the desktop shell when the stored token is refused', async () => {
    localStorage.setItem('auth_token', 'stale');
    server.setHandler((_req, res) => json(res, 401, {}));
    await useAuthStore.getState().checkAuth();
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({
      user: LOCAL_USER,
      token: 'local',
      isAuthenticated: true,
      isResolved: true,
    });
  });

  it('keeps a single-sign-on session when the backend cannot be asked (quick-action window)', async () => {
    // The quick-action window never verifies the backend, so its requests are refused before sending.
    setBackendVerifiedReady(false);
    localStorage.setItem('auth_token', 'sso-access');
    localStorage.setItem('refresh_token', 'sso-refresh');
    await useAuthStore.getState().checkAuth();
    expect(server.requests).toHaveLength(0);
    expect(localStorage.getItem('auth_token')).toBe('sso-access');
    expect(localStorage.getItem('refresh_token')).toBe('sso-refresh');
    expect(useAuthStore.getState()).toMatchObject({
      user: LOCAL_USER,
      isAuthenticated: true,
      isResolved: true,
    });
  });

  it('does nothing on logout inside the desktop shell', async () => {
    localStorage.setItem('auth_token', 'keep');
    await useAuthStore.getState().logout();
    expect(localStorage.getItem('auth_token')).toBe('keep');
    expect(server.requests).toHaveLength(0);
  });
});
