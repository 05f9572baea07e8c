import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disconnect } from '../realtime/channel';
import '../stores/modelsStore';
import { useUIStore } from '../stores/uiStore';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import {
  copyBackendPortFromHost,
  startBackendVerification,
  type BackendVerification,
} from './backendVerification';
import { registerBackendTrustListener } from './backendTrust';
import { apiFetch, isBackendReadyForAuth } from './client';
import { readDesktopToken, setDesktopToken } from './desktopToken';

let server: TestHttpServer;
let verification: BackendVerification | null;
let statusAnswer: () => unknown;

const statusCalls = () => bridge.calls.filter((c) => c.command === 'get_backend_status').length;

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  bridge.calls.length = 0;
  statusAnswer = () => ({ running: false, healthy: false, port: 0, version: null });
  bridge.answers.set('get_backend_status', () => statusAnswer());
  verification = null;
});

afterEach(async () => {
  verification?.dispose();
  setDesktopToken(0, null);
  disconnect();
  restoreClock();
  await server.close();
});

const healthy = () => ({ running: true, healthy: true, port: server.port, version: '1.0.0' });

describe('backend verification', () => {
  it('checks 60 times, 2 s apart, then reports the failure; retry starts again', async () => {
    const timerArmed = fakeClock();
    const exhausted = vi.fn();
    verification = startBackendVerification({ onExhausted: exhausted });
    for (let check = 1; check < 60; check++) {
      await timerArmed(2000);
      await vi.advanceTimersByTimeAsync(2000);
    }
    await waitUntil(() => exhausted.mock.calls.length === 1);
    expect(statusCalls()).toBe(60);
    verification.retry();
    await waitUntil(() => statusCalls() === 61);
    expect(isBackendReadyForAuth()).toBe(false);
  });

  it('accepts a healthy answer: stores the port, trusts it and stops checking', async () => {
    const timerArmed = fakeClock();
    const verified = vi.fn();
    verification = startBackendVerification({ onVerified: verified });
    await timerArmed(2000);
    statusAnswer = healthy;
    await vi.advanceTimersByTimeAsync(2000);
    await waitUntil(() => verified.mock.calls.length === 1);
    expect(verified).toHaveBeenCalledWith(server.port);
    expect(localStorage.getItem('backend_port')).toBe(String(server.port));
    expect(isBackendReadyForAuth()).toBe(true);
    expect(useUIStore.getState().wsConnected).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(statusCalls()).toBe(2);
  });

  it.each([
    [{ running: true, healthy: true, port: 0 }],
    [{ running: true, healthy: true, port: 70000 }],
    [{ running: true, healthy: false, port: 8000 }],
    [{ running: true, healthy: true, port: '8000' }],
  ])('refuses %j', async (answer) => {
    const timerArmed = fakeClock();
    statusAnswer = () => answer;
    verification = startBackendVerification();
    // The next check is scheduled once this answer has been judged.
    await timerArmed(2000);
    expect(statusCalls()).toBe(1);
    expect(isBackendReadyForAuth()).toBe(false);
    expect(localStorage.getItem('backend_port')).toBeNull();
  });

  it('withdraws trust on a disconnected status and checks again on connected', async () => {
    statusAnswer = healthy;
    verification = startBackendVerification();
    await waitUntil(() => isBackendReadyForAuth());
    bridge.emit('backend-status', 'disconnected');
    expect(isBackendReadyForAuth()).toBe(false);
    expect(useUIStore.getState().wsConnected).toBe(false);
    bridge.emit('backend-ready', { status: 'connected', port: server.port });
    await waitUntil(() => isBackendReadyForAuth());
    expect(statusCalls()).toBe(2);
  });

  it('discards the answer of a check that started before a disconnected status', async () => {
    let answer: (value: unknown) => void = () => undefined;
    bridge.answers.set('get_backend_status', () => new Promise((resolve) => (answer = resolve)));
    verification = startBackendVerification();
    await waitUntil(() => statusCalls() === 1);
    const timerArmed = fakeClock();
    bridge.emit('backend-status', 'disconnected');
    answer(healthy());
    // The next check is scheduled once the stale answer has been set aside.
    await timerArmed(2000);
    expect(isBackendReadyForAuth()).toBe(false);
    expect(localStorage.getItem('backend_port')).toBeNull();
  });

  it('tells the layers above: the models load, and a module loaded later hears of it at once', async () => {
    statusAnswer = healthy;
    verification = startBackendVerification();
    await waitUntil(() => isBackendReadyForAuth());
    await waitUntil(() => server.hits('/api/models').length === 1);
    const late = vi.fn();
    registerBackendTrustListener('late', { verified: late });
    expect(late).toHaveBeenCalledWith(server.port);

    verification.dispose();
    const afterDispose = vi.fn();
    registerBackendTrustListener('after dispose', { verified: afterDispose });
    expect(afterDispose).not.toHaveBeenCalled();
  });

  it('forgets the trust when disposed', async () => {
    statusAnswer = healthy;
    verification = startBackendVerification();
    await waitUntil(() => isBackendReadyForAuth());
    // While alive, the event starts a check at once.
    bridge.emit('backend-ready', { status: 'connected' });
    expect(statusCalls()).toBe(2);
    verification.dispose();
    expect(isBackendReadyForAuth()).toBe(false);
    bridge.emit('backend-ready', { status: 'connected' });
    expect(statusCalls()).toBe(2);
  });
});

describe("the host's token", () => {
  it('goes with requests to the verified port, not beside a signed-in token, and is forgotten on disconnection', async () => {
    const sent: unknown[] = [];
    server.setHandler((req, res) => {
      if (req.path.startsWith('/api/probe')) sent.push(req.headers['x-zorvi-desktop-token'] ?? null);
      json(res, 200, {});
    });
    statusAnswer = () => ({ ...healthy(), desktop_token: 'host-token' });
    verification = startBackendVerification();
    await waitUntil(() => isBackendReadyForAuth());
    await apiFetch('/api/probe');
    await apiFetch('/api/probe', { method: 'POST', body: '{}' });
    localStorage.setItem('auth_token', 'signed-in');
    await apiFetch('/api/probe');
    localStorage.removeItem('auth_token');
    expect(sent).toEqual(['host-token', 'host-token', null]);
    bridge.emit('backend-status', 'disconnected');
    expect(readDesktopToken()).toBe(null);
  });

  it('is not kept from a status without one', async () => {
    statusAnswer = healthy;
    verification = startBackendVerification();
    await waitUntil(() => isBackendReadyForAuth());
    expect(readDesktopToken()).toBe(null);
  });
});

describe('quick-action window', () => {
  it.each([
    [true, 'host-token'],
    [false, null],
  ])('takes the host token from a status whose health is %j', async (isHealthy, expected) => {
    bridge.answers.set('get_backend_port', () => server.port);
    statusAnswer = () => ({
      ...healthy(),
      healthy: isHealthy,
      desktop_token: isHealthy ? 'host-token' : null,
    });
    await copyBackendPortFromHost();
    expect(readDesktopToken()).toBe(expected);
    expect(isBackendReadyForAuth()).toBe(false);
  });

  it.each([
    [4321, '4321'],
    ['4321', null],
  ])('copies the port %j from get_backend_port without verifying it', async (answer, stored) => {
    bridge.answers.set('get_backend_port', () => answer);
    await copyBackendPortFromHost();
    expect(localStorage.getItem('backend_port')).toBe(stored);
    expect(isBackendReadyForAuth()).toBe(false);
  });
});
