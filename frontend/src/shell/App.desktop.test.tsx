import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { disconnect } from '../realtime/channel';
import { useUIStore } from '../stores/uiStore';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { App } from './App';

// The main window inside the desktop shell: the start screens it shows while
// the backend is checked, and the host events it turns into navigation.

let server: TestHttpServer;
let healthy = false;

beforeEach(async () => {
  server = await startHttpServer((req, res) => {
    if (req.path === '/api/models') return json(res, 200, [{ name: 'm1', display_name: 'M1' }]);
    return json(res, 404, {});
  });
  healthy = false;
  bridge.calls.length = 0;
  bridge.answers.set('get_backend_status', () =>
    healthy
      ? { running: true, healthy: true, port: server.port, version: '1.0.0' }
      : { running: false, healthy: false, port: 0, version: null },
  );
  bridge.answers.set('set_native_locale', () => null);
});

afterEach(async () => {
  cleanup();
  disconnect();
  restoreClock();
  await server.close();
});

describe('the main window in the desktop shell', () => {
  it('shows the failure screen after 60 checks; Retry checks again and a healthy backend opens the app', async () => {
    const timerArmed = fakeClock();
    render(<App />);
    expect(screen.getByTestId('splash')).toBeTruthy();
    for (let check = 1; check < 60; check++) {
      await timerArmed(2000);
      await act(() => vi.advanceTimersByTimeAsync(2000));
    }
    await waitUntil(() => screen.queryByTestId('backend-failed') !== null);
    healthy = true;
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByTestId('splash')).toBeTruthy();
    restoreClock();
    await waitUntil(() => screen.queryByTestId('layout') !== null);
    expect(bridge.calls.filter((c) => c.command === 'get_backend_status').length).toBe(61);
  });

  it('switches views on navigate events and ignores names that are not views', async () => {
    healthy = true;
    useUIStore.getState().setView('chat');
    render(<App />);
    await waitUntil(() => screen.queryByTestId('layout') !== null);
    const view = () => useUIStore.getState().currentView;
    for (const [payload, expected] of [
      ['settings', 'settings'],
      [{ view: 'dashboard' }, 'dashboard'],
      ['nowhere', 'dashboard'],
      [{ view: 'toString' }, 'dashboard'],
      [{ page: 'chat' }, 'dashboard'],
    ] as const) {
      act(() => bridge.emit('navigate', payload));
      expect(view()).toBe(expected);
    }
    await waitUntil(() => screen.getByTestId('view-title').textContent === '儀表板');
  });
});
