import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { disconnect } from '../realtime/channel';
import { useUIStore } from '../stores/uiStore';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { App } from './App';
import { useBackendSupervisionStore } from './backendSupervision';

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
  useBackendSupervisionStore.setState({ phase: 'running', attempt: 0, error: null });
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

  it('after the automatic restarts says the backend stopped, notifies, and restarts it or checks again on request', async () => {
    healthy = true;
    bridge.answers.set('send_notification', () => null);
    let restartAnswer: () => unknown = () => {
      throw new Error('後端程序無法啟動');
    };
    bridge.answers.set('restart_backend', () => restartAnswer());
    render(<App />);
    await waitUntil(() => screen.queryByTestId('layout') !== null);
    const banner = () => screen.queryByTestId('connection-banner')?.textContent ?? '';
    const count = (command: string) => bridge.calls.filter((c) => c.command === command).length;

    // The backend keeps ending: the host restarts it, then gives up.
    healthy = false;
    act(() => bridge.emit('backend-status', 'disconnected'));
    act(() => bridge.emit('backend-restarting', 2));
    await waitUntil(() => banner().includes('正在自動重新啟動（第 2/3 次）'));
    act(() => bridge.emit('backend-crashed', '已達最大重啟次數'));
    await waitUntil(() => banner().includes('後端已停止，自動重新啟動未能讓它恢復'));
    expect(banner()).not.toContain('備援');
    await waitUntil(() => count('send_notification') === 1);
    expect(bridge.calls.find((c) => c.command === 'send_notification')?.args).toEqual({
      payload: {
        title: '後端已停止，自動重新啟動未能讓它恢復',
        body: '請在 Zorvi 視窗選擇「重新啟動後端」。',
      },
    });

    // A restart the host cannot do is said in the banner, which keeps its actions.
    fireEvent.click(screen.getByRole('button', { name: '重新啟動後端' }));
    await waitUntil(() => banner().includes('無法重新啟動後端：後端程序無法啟動'));
    expect(count('restart_backend')).toBe(1);

    // "Retry now" asks the host again at once.
    const asked = count('get_backend_status');
    fireEvent.click(screen.getByRole('button', { name: '立即重試' }));
    await waitUntil(() => count('get_backend_status') === asked + 1);
    expect(banner()).toContain('後端已停止');

    // The restart: the host's command, then the host is asked until the backend is healthy.
    restartAnswer = () => {
      healthy = true;
      return '已重新啟動後端程序';
    };
    fireEvent.click(screen.getByRole('button', { name: '重新啟動後端' }));
    await waitUntil(() => useBackendSupervisionStore.getState().phase === 'running');
    expect(count('restart_backend')).toBe(2);
    expect(screen.queryByRole('button', { name: '重新啟動後端' })).toBeNull();
    expect(banner()).not.toContain('後端已停止');
  });
});
