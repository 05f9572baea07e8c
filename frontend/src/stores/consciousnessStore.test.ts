import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerResponse } from 'node:http';
import { setBackendVerifiedReady } from '../api/client';
import { LOCAL_USER, useAuthStore } from '../api/authStore';
import { resetUserScopedState } from '../api/userScopedState';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { useToastStore } from './toastStore';

import { useWorkstationStore } from './workstationStore';
import { willApprovalPeer } from './approvalPeers';

const {
  POLL_INTERVAL_MS,
  consciousnessSubscriberCount,
  energyOf,
  growthOf,
  resetConsciousnessStore,
  toEmotionalState,
  useConsciousnessStore,
} = await import('./consciousnessStore');

let server: TestHttpServer;
let dashboard: Record<string, unknown>;
const store = () => useConsciousnessStore.getState();

function setHidden(hidden: boolean): void {
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(async () => {
  resetConsciousnessStore();
  useWorkstationStore.setState({ pendingApproval: null, approvalQueue: [] });
  useToastStore.setState({ items: [], overflow: 0 });
  useAuthStore.setState({ user: LOCAL_USER, isResolved: true });
  dashboard = { consciousness: { mode: 'interactive', emotional_state: { tone: 'joyful', valence: 0.6 } } };
  server = await startHttpServer((req, res) => {
    if (req.path === '/api/consciousness-dashboard') return json(res, 200, dashboard);
    if (req.path === '/api/proactive/pending') return json(res, 200, { messages: [] });
    json(res, 200, { status: 'ok' });
  });
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  restoreClock();
  setHidden(false);
  await server.close();
});

describe('polling', () => {
  it('runs while anybody is subscribed, and an extra unsubscribe keeps the count at 0', async () => {
    const timerArmed = fakeClock();
    const first = store().subscribe();
    const second = store().subscribe();
    await timerArmed(POLL_INTERVAL_MS);
    expect(server.hits('/api/consciousness-dashboard')).toHaveLength(1);
    expect(server.hits('/api/proactive/pending')).toHaveLength(1);

    first();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    await timerArmed(POLL_INTERVAL_MS);
    expect(server.hits('/api/consciousness-dashboard')).toHaveLength(2);

    second();
    second();
    expect(consciousnessSubscriberCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS);
    expect(server.hits('/api/consciousness-dashboard')).toHaveLength(2);
  });

  it('makes no request while hidden for two minutes and catches up at once when shown', async () => {
    const timerArmed = fakeClock();
    const unsubscribe = store().subscribe();
    await timerArmed(POLL_INTERVAL_MS);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(server.hits('/api/consciousness-dashboard')).toHaveLength(1);
    setHidden(false);
    await waitUntil(() => server.hits('/api/proactive/pending').length === 2);
    expect(server.hits('/api/consciousness-dashboard')).toHaveLength(2);
    unsubscribe();
  });

  it('requests nothing for a user who is not an administrator', async () => {
    useAuthStore.setState({ user: { ...LOCAL_USER, role: 'staff' } });
    useConsciousnessStore.setState({ dashboardData: { identity: { name: 'x' } }, error: 'old' });
    const unsubscribe = store().subscribe();
    await store().loadDashboard();
    await store().loadProactiveMessages();
    unsubscribe();
    expect(server.requests).toEqual([]);
    expect(store()).toMatchObject({
      dashboardData: null,
      error: null,
      loading: false,
      proactiveMessages: [],
    });
  });
});

/** A dashboard load whose answer the test sends when it likes (`held[0]`). */
async function dashboardOnItsWay() {
  const held: ServerResponse[] = [];
  server.setHandler((req, res) => {
    if (req.path === '/api/consciousness-dashboard') held.push(res);
    else json(res, 200, { status: 'ok' });
  });
  const load = store().loadDashboard();
  await waitUntil(() => held.length === 1);
  return { held, load };
}

describe('loadDashboard', () => {
  it.each([
    [{ consciousness: { mode: '' } }, 'idle', null],
    [{}, 'idle', null],
    [{ consciousness: { mode: 'dream', emotional_state: { tone: 'curious' } } }, 'dream', 'curious'],
  ])('snapshot %j gives mode %s and tone %s', async (snapshot, mode, tone) => {
    dashboard = snapshot;
    await store().loadDashboard();
    expect(store().currentMode).toBe(mode);
    expect(store().emotionalState?.tone ?? null).toBe(tone);
  });

  it('keeps the previous snapshot on failure and reports the message', async () => {
    await store().loadDashboard();
    const before = store().dashboardData;
    server.setHandler((_req, res) => json(res, 500, { detail: 'entity asleep' }));
    await store().loadDashboard();
    expect(store().dashboardData).toBe(before);
    expect(store().error).toContain('entity asleep');
    expect(store().loading).toBe(false);
  });

  it('keeps the newer answer when an older one arrives last', async () => {
    const held: ServerResponse[] = [];
    server.setHandler((_req, res) => {
      if (held.length === 0) held.push(res);
      else json(res, 200, { consciousness: { mode: 'deep_think' } });
    });
    const older = store().loadDashboard();
    await waitUntil(() => held.length === 1);
    await store().loadDashboard();
    json(held[0], 200, { consciousness: { mode: 'dream' } });
    await older;
    expect(store().currentMode).toBe('deep_think');
    expect(store().loading).toBe(false);
  });

  it('does not bring back or queue again a will action resolved while a snapshot was on its way', async () => {
    const pendingAction = { id: 'w1', description: 'search the web' };
    dashboard = { will: { pending_actions: [pendingAction], recent_actions: [] } };
    await store().loadDashboard();
    expect(useWorkstationStore.getState().pendingApproval?.willActionId).toBe('w1');

    const { held, load } = await dashboardOnItsWay();
    expect(await store().approveWillAction('w1')).toBe(true);
    expect(useWorkstationStore.getState().pendingApproval).toBeNull();
    json(held[0], 200, dashboard);
    await load;
    expect(store().dashboardData?.will?.pending_actions).toEqual([]);
    expect(useWorkstationStore.getState().pendingApproval).toBeNull();
  });

  it('does not queue again a will action answered in another window while a snapshot was on its way', async () => {
    dashboard = { will: { pending_actions: [{ id: 'w2' }, { id: 'w3' }], recent_actions: [] } };
    await store().loadDashboard();
    const { held, load } = await dashboardOnItsWay();
    // What the realtime "resolved" frame does.
    useWorkstationStore.getState().removeWillApproval('w2', 'approved');
    json(held[0], 200, dashboard);
    await load;
    expect(store().dashboardData?.will?.pending_actions).toEqual([{ id: 'w3' }]);
    const queue = useWorkstationStore.getState();
    expect([queue.pendingApproval?.id, ...queue.approvalQueue.map((i) => i.id)]).toEqual(['will_w3']);
  });

  it('keeps a pushed mode and emotion over a snapshot computed before the push', async () => {
    const held: ServerResponse[] = [];
    server.setHandler((_req, res) => held.push(res));
    const load = store().loadDashboard();
    await waitUntil(() => held.length === 1);
    store().handleActivity({ mode: 'dream', emotion: { tone: 'concerned', valence: -0.4 } });
    json(held[0], 200, {
      consciousness: { mode: 'idle', emotional_state: { tone: 'joyful' } },
      growth: { level: 2 },
    });
    await load;
    expect(store().currentMode).toBe('dream');
    expect(store().emotionalState?.tone).toBe('concerned');
    expect(store().dashboardData?.growth?.level).toBe(2);
    // The next snapshot is newer than the push and is taken whole.
    server.setHandler((_req, res) => json(res, 200, { consciousness: { mode: 'idle' } }));
    await store().loadDashboard();
    expect(store().currentMode).toBe('idle');
  });

  it('writes nothing of the previous user once the user changed', async () => {
    const held: ServerResponse[] = [];
    server.setHandler((_req, res) => held.push(res));
    const load = store().loadDashboard();
    await waitUntil(() => held.length === 1);
    await resetUserScopedState();
    json(held[0], 200, { identity: { name: 'previous' }, consciousness: { mode: 'dream' } });
    await load;
    expect(store().dashboardData).toBeNull();
    expect(store().currentMode).toBe('idle');
  });
});

describe('will actions', () => {
  it('are answered from the approval queue through the registered peer, once', async () => {
    dashboard = { will: { pending_actions: [{ id: 'q1' }, { id: 'q2' }], recent_actions: [] } };
    await store().loadDashboard();
    await store().loadDashboard();
    const queue = useWorkstationStore.getState();
    expect([queue.pendingApproval?.id, ...queue.approvalQueue.map((i) => i.id)]).toEqual([
      'will_q1',
      'will_q2',
    ]);
    expect(await willApprovalPeer()?.approve('q1')).toBe(true);
    expect(server.hits('/api/consciousness/will/approve/q1')).toHaveLength(1);
    expect(store().dashboardData?.will?.recent_actions?.[0]).toEqual({ id: 'q1', result: 'approved' });
  });

  function recent(n: number) {
    return Array.from({ length: n }, (_, i) => ({ id: `r${i}`, result: 'approved' }));
  }

  it('moves a resolved action to the head of the recent list, keeping 10', async () => {
    dashboard = { will: { pending_actions: [{ id: 'a' }, { id: 'b' }], recent_actions: recent(10) } };
    await store().loadDashboard();
    expect(await store().rejectWillAction('a')).toBe(true);
    const will = store().dashboardData?.will;
    expect(will?.pending_actions).toEqual([{ id: 'b' }]);
    expect(will?.recent_actions).toHaveLength(10);
    expect(will?.recent_actions?.[0]).toEqual({ id: 'a', result: 'rejected' });
    expect(server.hits('/api/consciousness/will/reject/a')).toHaveLength(1);
  });

  it('an action the backend had resolved already leaves the queue as answered', async () => {
    dashboard = { will: { pending_actions: [{ id: 'gone' }], recent_actions: [] } };
    await store().loadDashboard();
    server.setHandler((_req, res) => json(res, 409, { detail: 'already resolved' }));
    expect(await willApprovalPeer()?.approve('gone')).toBe(true);
    expect(store().dashboardData?.will?.pending_actions).toEqual([]);
    expect(useToastStore.getState().items.filter((t) => t.type === 'error')).toEqual([]);
  });

  it('an id that is not pending only trims the recent list', async () => {
    dashboard = { will: { pending_actions: [{ id: 'b' }], recent_actions: recent(12) } };
    await store().loadDashboard();
    store().markWillActionResolved('zz', 'approved');
    expect(store().dashboardData?.will?.pending_actions).toEqual([{ id: 'b' }]);
    expect(store().dashboardData?.will?.recent_actions).toEqual(recent(10));
  });

  it('tells its caller about a failure, shows it and leaves the action pending', async () => {
    dashboard = { will: { pending_actions: [{ id: 'a' }], recent_actions: [] } };
    await store().loadDashboard();
    server.setHandler((_req, res) => json(res, 500, {}));
    expect(await store().approveWillAction('a')).toBe(false);
    expect(store().dashboardData?.will?.pending_actions).toEqual([{ id: 'a' }]);
    expect(useToastStore.getState().items.at(-1)).toMatchObject({ type: 'error' });
  });
});

describe('proactive messages', () => {
  const messages = [
    { id: 'm1', status: 'pending', content: 'one' },
    { id: 'm2', status: 'pending', content: 'two' },
    { id: 'm3', status: 'read', content: 'three' },
  ];

  beforeEach(() => {
    server.setHandler((req, res) => {
      if (req.path === '/api/proactive/pending') return json(res, 200, messages);
      json(res, 200, {});
    });
  });

  it('counts pending messages; read lowers the count, dismissing a read message does not', async () => {
    await store().loadProactiveMessages();
    expect(store().unreadProactiveCount).toBe(2);
    await store().markProactiveRead('m1');
    expect(store().unreadProactiveCount).toBe(1);
    await store().dismissProactive('m3');
    expect(store().unreadProactiveCount).toBe(1);
    expect(store().proactiveMessages.map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(server.hits('/api/proactive/m1/read')).toHaveLength(1);
  });

  it('takes realtime messages: a known id in place, a new one first, a malformed one not at all', async () => {
    await store().loadProactiveMessages();
    store().handleProactiveWS({ id: 'm2', status: 'read', content: 'two again' });
    store().handleProactiveWS({ id: 'm9', status: 'pending' });
    store().handleProactiveWS({ id: 7, status: 'pending' });
    store().handleProactiveWS({ id: 'm10' });
    expect(store().proactiveMessages.map((m) => m.id)).toEqual(['m9', 'm1', 'm2', 'm3']);
    expect(store().proactiveMessages[2].content).toBe('two again');
    expect(store().unreadProactiveCount).toBe(2);
  });
});

describe('proactive messages pushed while a list is on its way', () => {
  it('are not wiped by the older list', async () => {
    const held: ServerResponse[] = [];
    server.setHandler((req, res) => {
      if (req.path === '/api/proactive/pending') held.push(res);
      else json(res, 200, {});
    });
    const load = store().loadProactiveMessages();
    await waitUntil(() => held.length === 1);
    store().handleProactiveWS({ id: 'pushed', status: 'pending', content: 'shall I open them?' });
    json(held[0], 200, []);
    await load;
    expect(store().proactiveMessages.map((m) => m.id)).toEqual(['pushed']);
    expect(store().unreadProactiveCount).toBe(1);
  });
});

describe('derived values', () => {
  it.each([
    [undefined, 0, 0.5],
    [0, 0, 0.5],
    [2, 0.4, 0.4],
    ['4', 0.8, 0.8],
    [7, 1, 1],
    ['x', 0, 0.5],
  ])('growth level %j gives the orb growth %s and energy %s', (level, growth, energy) => {
    const snapshot = level === undefined ? {} : { growth: { level } };
    expect(growthOf(snapshot)).toBeCloseTo(growth);
    expect(energyOf(snapshot)).toBeCloseTo(energy);
  });
});

describe('activities', () => {
  it.each([
    [
      { emotion: { tone: 'anxious', valence: Infinity, arousal: NaN } },
      { tone: 'anxious', valence: 0, arousal: 0.3 },
    ],
    [{ emotion: { tone: 42, valence: 7, arousal: -3 } }, { tone: 'neutral', valence: 1, arousal: 0 }],
    [{ emotion: 'curious' }, { tone: 'curious', valence: 0.5, arousal: 0.3 }],
    [{ emotion: null }, { tone: 'joyful', valence: 0.5, arousal: 0.3 }],
    [{ emotion: [] }, { tone: 'joyful', valence: 0.5, arousal: 0.3 }],
  ])('activity %j leaves the emotional state %j', (activity, expected) => {
    useConsciousnessStore.setState({ emotionalState: { tone: 'joyful', valence: 0.5, arousal: 0.3 } });
    store().handleActivity(activity);
    expect(store().emotionalState).toEqual(expected);
  });

  it('sets the mode from an activity', () => {
    store().handleActivity({ mode: 'deep_think' });
    expect(store().currentMode).toBe('deep_think');
  });

  it('a numeric text is a number, anything else the default', () => {
    expect(toEmotionalState({ valence: '0.25', arousal: 'x' })).toEqual({
      tone: 'neutral',
      valence: 0.25,
      arousal: 0.3,
    });
  });
});
