import '../test/desktop';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { LOCAL_USER, useAuthStore } from '../api/authStore';
import { connect, disconnect, off, on } from '../realtime/channel';
import { useToastStore } from '../stores/toastStore';
import {
  json,
  startHttpServer,
  startWsServer,
  waitUntil,
  type TestHttpServer,
  type TestWsServer,
} from '../test/servers';
import { DesktopActionOverlay } from './DesktopActionOverlay';

let http: TestHttpServer;
let ws: TestWsServer;
let pending: Array<Record<string, unknown>>;
let answers: Record<string, number>;

const inSeconds = (s: number) => Date.now() / 1000 + s;

beforeEach(async () => {
  pending = [];
  answers = {};
  http = await startHttpServer((req, res) => {
    if (req.path === '/api/desktop/control/pending') return json(res, 200, { actions: pending });
    const decided = /^\/api\/desktop\/control\/(confirm|reject)\/(.+)$/.exec(req.path);
    if (decided) {
      const status = answers[decided[2]] ?? 200;
      pending = pending.filter((a) => a.id !== decodeURIComponent(decided[2]));
      return json(
        res,
        status,
        status === 200 ? { success: true } : { error: 'SRV_9001', message: 'desk failed' },
      );
    }
    json(res, 404, {});
  });
  ws = await startWsServer({ http });
  localStorage.setItem('backend_port', String(http.port));
  setBackendVerifiedReady(true);
  useAuthStore.setState({ user: LOCAL_USER, isAuthenticated: true, isResolved: true });
  useToastStore.setState({ items: [], overflow: 0 });
});

afterEach(async () => {
  cleanup();
  disconnect();
  await ws.close();
});

const cards = () => screen.queryAllByTestId('desktop-action');
const posts = (verb: string) =>
  http.requests.filter((r) => r.path.startsWith(`/api/desktop/control/${verb}/`));

describe('desktop-action overlay', () => {
  it('shows nothing and asks nothing for a user who is not an administrator', async () => {
    // An action is pending and one is announced: an administrator would see both.
    pending = [{ id: 'a1', action: 'mouse_click', params: {}, expires_at: inSeconds(30) }];
    useAuthStore.setState({ user: { ...LOCAL_USER, role: 'staff' } });
    render(<DesktopActionOverlay />);
    connect();
    await waitUntil(() => ws.connections.length === 1);
    let announced = 0;
    const seen = () => (announced += 1);
    on('desktop-action-pending', seen);
    try {
      ws.connections[0].socket.send(
        JSON.stringify({
          type: 'desktop-action-pending',
          id: 'a2',
          action: 'type_text',
          expires_at: inSeconds(30),
        }),
      );
      await waitUntil(() => announced === 1);
    } finally {
      off('desktop-action-pending', seen);
    }
    expect(screen.queryByTestId('desktop-actions')).toBeNull();
    expect(http.hits('/api/desktop/control/pending')).toHaveLength(0);
  });

  it('lists pending actions with risk, parameters and countdown, and adds announced ones once', async () => {
    const listedAt = Date.now();
    pending = [{ id: 'a1', action: 'mouse_click', params: { x: 10, y: 20 }, expires_at: inSeconds(30) }];
    render(<DesktopActionOverlay />);
    await waitUntil(() => cards().length === 1);
    const card = cards()[0];
    expect(card.dataset.risk).toBe('high');
    expect(card.textContent).toContain('x: 10, y: 20');
    // Whole seconds left, counted down from 30 by the time this test has taken so far.
    const countdown = within(card).getByTestId('desktop-action-countdown').textContent ?? '';
    expect(countdown).toMatch(/^\d+s$/);
    const left = Number.parseInt(countdown, 10);
    expect(left).toBeLessThanOrEqual(30);
    expect(left).toBeGreaterThanOrEqual(30 - Math.ceil((Date.now() - listedAt) / 1000));

    connect();
    await waitUntil(() => ws.connections.length === 1);
    const announced = { id: 'a2', action: 'scroll_everything', params: {}, expires_at: inSeconds(30) };
    for (const frame of [announced, { data: announced }, { data: pending[0] }]) {
      ws.connections[0].socket.send(JSON.stringify({ type: 'desktop-action-pending', ...frame }));
    }
    await waitUntil(() => cards().length === 2);
    // The third frame (a1 again) has arrived once a marker sent after it has.
    let markers = 0;
    const marker = () => (markers += 1);
    on('test-marker', marker);
    ws.connections[0].socket.send(JSON.stringify({ type: 'test-marker' }));
    await waitUntil(() => markers === 1);
    off('test-marker', marker);
    expect(cards().map((c) => [c.dataset.actionId, c.dataset.risk])).toEqual([
      ['a1', 'high'],
      // An action this interface does not know counts as high risk.
      ['a2', 'high'],
    ]);
  });

  it('rejects an action automatically once when its countdown reaches zero', async () => {
    pending = [{ id: 'soon', action: 'mouse_move', params: {}, expires_at: inSeconds(1.2) }];
    render(<DesktopActionOverlay />);
    await waitUntil(() => cards().length === 1);
    expect(cards()[0].dataset.risk).toBe('medium');
    await waitUntil(() => cards().length === 0);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(posts('reject').map((r) => r.path)).toEqual(['/api/desktop/control/reject/soon']);
    expect(posts('confirm')).toHaveLength(0);
  });

  it('confirms and rejects by button; a 404 on reject just removes the card; other failures toast', async () => {
    pending = [
      { id: 'ok', action: 'get_screen_size', params: {}, expires_at: inSeconds(60) },
      { id: 'gone', action: 'hotkey', params: { keys: ['ctrl', 'c'] }, expires_at: inSeconds(60) },
      { id: 'bad', action: 'type_text', params: { text: 'hi' }, expires_at: inSeconds(60) },
    ];
    answers = { gone: 404, bad: 500 };
    render(<DesktopActionOverlay />);
    await waitUntil(() => cards().length === 3);
    const button = (id: string, label: string) =>
      within(cards().find((c) => c.dataset.actionId === id)!).getByRole('button', { name: label });

    await act(async () => fireEvent.click(button('ok', '確認執行')));
    await waitUntil(() => !cards().some((c) => c.dataset.actionId === 'ok'));
    expect(posts('confirm').map((r) => r.path)).toEqual(['/api/desktop/control/confirm/ok']);

    await act(async () => fireEvent.click(button('gone', '拒絕')));
    await waitUntil(() => !cards().some((c) => c.dataset.actionId === 'gone'));

    await act(async () => fireEvent.click(button('bad', '確認執行')));
    await waitUntil(() => useToastStore.getState().items.length === 1);
    expect(useToastStore.getState().items[0]).toMatchObject({ type: 'error', message: 'desk failed' });
    expect(cards().map((c) => c.dataset.actionId)).toEqual(['bad']);
  });
});
