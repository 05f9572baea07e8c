import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { useAuthStore } from '../api/authStore';
import { activeAgentCount, resetAgentStore, useAgentStore } from '../chat/agentStore';
import { connect, disconnect, isConnected, off, on } from '../realtime/channel';
import { resetConsciousnessStore, useConsciousnessStore } from '../stores/consciousnessStore';
import { result, startChatBackend, type ChatBackend } from '../test/chatBackend';
import { json, waitUntil } from '../test/servers';
import { startOrbPage } from './bootstrap';
import { useOrbActivity } from './orbActivity';

// What the orb page sets up once, and that it undoes all of it.

let backend: ChatBackend;
let stop: (() => void) | null = null;
let signedIn: { id: number; username: string; role: string };
const agents = () => activeAgentCount(useAgentStore.getState().activeTaskForce);

beforeEach(async () => {
  bridge.answers.set('get_backend_port', () => 0);
  bridge.answers.set('set_orb_interactive_state', () => null);
  signedIn = { id: 1, username: 'ann', role: 'admin' };
  backend = await startChatBackend();
  backend.override = (req, res) => {
    if (req.path === '/api/user') return (json(res, 200, signedIn), true);
    if (req.path === '/api/health') return (json(res, 200, {}), true);
    if (req.path.startsWith('/api/proactive') || req.path.startsWith('/api/consciousness'))
      return (json(res, 200, []), true);
    return false;
  };
  localStorage.setItem('backend_port', String(backend.http.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  stop?.();
  stop = null;
  disconnect();
  resetAgentStore();
  resetConsciousnessStore();
  localStorage.removeItem('auth_token');
  vi.restoreAllMocks();
  await backend.close();
});

async function startConnected(): Promise<void> {
  stop = startOrbPage();
  connect();
  await waitUntil(() => isConnected());
}

const sub = (id: string) => ({
  id,
  role: id,
  display_name: id,
  icon: '',
  description: '',
  model: 'm',
  max_steps: 4,
  depends_on: [],
});

describe('the orb page', () => {
  it('shows a task force from the runtime until its turn ends, not until its first agent is done', async () => {
    await startConnected();
    backend.runtime('t1', 5, {
      type: 'notice',
      subtype: 'agent_plan',
      payload: { original_task: 'plan a trip', subtasks: [sub('a1'), sub('a2'), sub('a3')] },
    });
    await waitUntil(() => agents() === 3);
    backend.runtime('t1', 5, {
      type: 'notice',
      subtype: 'agent_status',
      payload: { agent_id: 'a1', status: 'completed' },
    });
    await waitUntil(() => useAgentStore.getState().activeTaskForce?.agents.a1.status === 'completed');
    expect(agents()).toBe(3);
    backend.runtime('t1', 5, result(5, 'done'));
    await waitUntil(() => agents() === 0);
    expect(useAgentStore.getState().activeTaskForce?.phase).toBe('completed');
  });

  it('takes the legacy agent events into the same store', async () => {
    await startConnected();
    backend.push({
      type: 'agent_start',
      task_id: 'old',
      plan: { original_task: 'x', subtasks: [sub('b1'), sub('b2')] },
    });
    await waitUntil(() => agents() === 2);
    backend.push({ type: 'agent_completed', agent_id: 'b1' });
    backend.push({ type: 'agent_done', status: 'completed' });
    await waitUntil(() => agents() === 0);
  });

  it('empties the previous user’s data when another user signs in in another window', async () => {
    localStorage.setItem('auth_token', 'token-of-ann');
    await startConnected();
    await waitUntil(() => useAuthStore.getState().user?.username === 'ann');
    useConsciousnessStore.getState().handleProactiveWS({ id: 'p1', status: 'pending', content: 'for ann' });

    signedIn = { id: 2, username: 'bob', role: 'admin' };
    localStorage.setItem('auth_token', 'token-of-bob');
    window.dispatchEvent(new StorageEvent('storage', { key: 'auth_token', newValue: 'token-of-bob' }));
    await waitUntil(() => useAuthStore.getState().user?.username === 'bob');
    await waitUntil(() => useConsciousnessStore.getState().proactiveMessages.length === 0);
    await waitUntil(() => isConnected());
  });

  it('removes every listener it added when stopped', async () => {
    // What the page itself adds while it starts (the channel's own listeners come with connect).
    let recording = true;
    const added: unknown[][] = [];
    const removed: unknown[][] = [];
    type Args = [string, EventListenerOrEventListenerObject | null, (boolean | AddEventListenerOptions)?];
    const entry = (target: EventTarget, [type, listener, options]: Args) => [
      target,
      type,
      listener,
      Boolean(typeof options === 'object' ? options.capture : options),
    ];
    for (const target of [window, document] as EventTarget[]) {
      const add = target.addEventListener.bind(target);
      const remove = target.removeEventListener.bind(target);
      vi.spyOn(target, 'addEventListener').mockImplementation((...args: Args) => {
        if (recording) added.push(entry(target, args));
        add(...args);
      });
      vi.spyOn(target, 'removeEventListener').mockImplementation((...args: Args) => {
        removed.push(entry(target, args));
        remove(...args);
      });
    }
    stop = startOrbPage();
    recording = false;
    connect();
    await waitUntil(() => isConnected());
    expect(added.map((a) => a[1])).toEqual(expect.arrayContaining(['storage', 'contextmenu', 'mousedown']));
    stop?.();
    stop = null;
    for (const entry of added) expect(removed).toContainEqual(entry);

    // Realtime handlers too: a frame the page used to take now reaches only this test's handler.
    let seen = 0;
    const mine = () => (seen += 1);
    const types = ['proactive_message', 'chunk', 'agent_start', 'runtime_event'];
    for (const type of types) on(type, mine);
    backend.push({ type: 'proactive_message', id: 'late', status: 'pending' });
    backend.push({ type: 'chunk', content: 'late' });
    backend.push({ type: 'agent_start', task_id: 'late', plan: { subtasks: [sub('c1')] } });
    backend.runtime('t2', 5, { type: 'tool_call', name: 'clock' });
    await waitUntil(() => seen === types.length);
    for (const type of types) off(type, mine);
    expect(useConsciousnessStore.getState().proactiveMessages).toEqual([]);
    expect(useOrbActivity.getState()).toMatchObject({ streaming: false, toolActive: false });
    expect(useAgentStore.getState().activeTaskForce).toBeNull();
  });
});
