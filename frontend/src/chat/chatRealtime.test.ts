import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { translate, translateFormat } from '../i18n';
import { connect, disconnect, isConnected } from '../realtime/channel';
import { registerConsciousnessPeer, type ConsciousnessActivityNotice } from '../stores/consciousnessPeers';
import { resetTabStore, useTabStore } from '../stores/tabStore';
import { useToastStore } from '../stores/toastStore';
import { useUIStore } from '../stores/uiStore';
import { resetWorkstationStore, useWorkstationStore } from '../stores/workstationStore';
import { result, startChatBackend, type ChatBackend } from '../test/chatBackend';
import { json, waitUntil } from '../test/servers';
import { useAgentStore, resetAgentStore } from './agentStore';
import { activateChatRealtime, activateRuntimeClient } from './chatRealtime';
import { resetChatStore, useChatStore } from './chatStore';
import { resetConversationsStore, useConversationsStore } from './conversationsStore';
import { runtimeChatAvailable, setTransport, useRuntimeTurnStore } from './runtime';

let backend: ChatBackend;
let deactivate: () => void;
const toasts = () => useToastStore.getState().items;
const chat = () => useChatStore.getState();

beforeEach(async () => {
  backend = await startChatBackend();
  localStorage.setItem('backend_port', String(backend.http.port));
  setBackendVerifiedReady(true);
  deactivate = activateChatRealtime();
  connect();
  await waitUntil(() => isConnected());
  backend.push({ type: 'capabilities', runtime_chat: 'runtime.v1', runtime_agent: 'runtime.v1' });
  await waitUntil(() => runtimeChatAvailable());
});

afterEach(async () => {
  disconnect();
  deactivate();
  registerConsciousnessPeer(null);
  resetChatStore();
  resetConversationsStore();
  resetWorkstationStore();
  resetAgentStore();
  resetTabStore();
  useToastStore.setState({ items: [], overflow: 0 });
  await backend.close();
});

describe('notices', () => {
  it('a memory toast offers Undo, which deletes the memory', async () => {
    backend.override = (req, res) => {
      if (req.path === '/api/health') return (json(res, 200, {}), true);
      if (req.path === '/api/auto-memories/7') return (json(res, 200, {}), true);
      return false;
    };
    backend.push({ type: 'memory_saved', content: '  likes tea ', auto_memory_id: 7 });
    await waitUntil(() => toasts().length === 1);
    expect(toasts()[0]).toMatchObject({
      type: 'success',
      message: `${translate('app_memorized')}: likes tea`,
      duration: 6000,
    });
    toasts()[0].action?.onClick();
    await waitUntil(() => backend.http.hits('/api/auto-memories/7').length === 1);
    expect(backend.http.hits('/api/auto-memories/7')[0].method).toBe('DELETE');
  });

  it.each([
    [{ type: 'memory_saved', count: 3 }, `${translate('app_memorized')} (3)`],
    [
      { type: 'memory_capacity_warning', used: 45, limit: 50, target: 'facts' },
      `${translate('app_memoryCapacityWarning')} (facts: 90%)`,
    ],
    [{ type: 'memory_error', message: ' disk full ' }, `${translate('app_memoryError')}: disk full`],
    [
      { type: 'screen_context', window: 'Editor', image: true },
      translateFormat('screenShared', { window: 'Editor' }),
    ],
    [
      { type: 'screen_context', window: '', image: false, missing: 'not_allowed' },
      translateFormat('screenNotShared', { reason: translate('screenWhy_notAllowed') }),
    ],
    [
      { type: 'attachment_images', withheld: ['a.png', 'b.png'], missing: 'too_many' },
      `${translate('attachImagesTooMany')} a.png、b.png`,
    ],
  ])('%j shows %j', async (frame, message) => {
    backend.push(frame);
    await waitUntil(() => toasts().length === 1);
    expect(toasts()[0].message).toBe(message);
  });

  it('legacy tool calls fill the history and open the tool timeline', async () => {
    useUIStore.setState({ rightPanelOpen: false });
    backend.push({
      type: 'tool_call',
      tool: 'search',
      status: 'running',
      rid: 4,
      params_preview: '{"q":1}',
      timestamp: 100,
    });
    backend.push({
      type: 'tool_call',
      tool: 'search',
      status: 'completed',
      rid: 4,
      result_preview: 'found',
      duration_ms: 9,
      timestamp: 101,
    });
    await waitUntil(() => chat().toolCallHistory[0]?.status === 'completed');
    expect(chat().toolCallHistory).toEqual([
      {
        id: '4',
        tool: 'search',
        status: 'completed',
        paramsPreview: '{"q":1}',
        startTime: 100,
        resultPreview: 'found',
        durationMs: 9,
        endTime: 101,
      },
    ]);
    expect(useUIStore.getState()).toMatchObject({
      rightPanelOverride: 'tool-timeline',
      rightPanelOpen: true,
    });
  });

  it('approval and will notices feed the one approval queue', async () => {
    backend.push({
      type: 'approval_request',
      rid: 'r1',
      tool: 'shell',
      tool_type: 'shell-command',
      detail: 'ls',
    });
    backend.push({ type: 'will_approval_request', action_id: 9, action: 'dream', reason: 'tired' });
    backend.push({ type: 'will_approval_request', action_id: 9, action: 'dream', reason: 'tired' });
    await waitUntil(() => useWorkstationStore.getState().approvalQueue.length === 1);
    expect(useWorkstationStore.getState().pendingApproval?.id).toBe('rid_r1');
    backend.push({ type: 'approval_resolved', rid: 'r1' });
    await waitUntil(() => useWorkstationStore.getState().pendingApproval?.id === 'will_9');
    backend.push({ type: 'will_approval_resolved', action_id: 9 });
    await waitUntil(() => useWorkstationStore.getState().pendingApproval === null);
  });

  it('consciousness notices reach the registered peer and the workstation activities', async () => {
    const seen: Array<ConsciousnessActivityNotice | string> = [];
    registerConsciousnessPeer({
      handleProactiveMessage: () => seen.push('proactive'),
      reloadDashboard: () => seen.push('reload'),
      pushActivity: (activity) => seen.push(activity),
      applyModeAndEmotion: (mode) => seen.push(`mode ${mode}`),
    });
    backend.push({ type: 'consciousness_activity', kind: 'dream', content: 'sheep', mode: 'resting' });
    backend.push({ type: 'consciousness_activity', activity_type: 'nonsense', content: 'hm' });
    backend.push({ type: 'consciousness_update' });
    backend.push({ type: 'proactive_message', content: 'hi' });
    await waitUntil(() => seen.length === 5);
    expect(seen[0]).toMatchObject({ type: 'dream', content: 'sheep' });
    expect(seen.slice(1)).toEqual([
      'mode resting',
      expect.objectContaining({ type: 'monologue' }),
      'reload',
      'proactive',
    ]);
    expect(useWorkstationStore.getState().consciousnessActivities.map((a) => a.type)).toEqual([
      'dream',
      'monologue',
    ]);
  });

  it('after deactivation a timed approval arms no timer', () => {
    deactivate();
    const intervals = vi.spyOn(globalThis, 'setInterval');
    try {
      useRuntimeTurnStore.getState().addApproval({
        approvalId: 'a1',
        turnId: 't1',
        conversationId: '5',
        toolName: 'shell',
        args: {},
        timeoutS: 30,
        requestedAt: Date.now(),
      });
      expect(intervals).not.toHaveBeenCalled();
    } finally {
      intervals.mockRestore();
      useRuntimeTurnStore.getState().reset();
      deactivate = activateChatRealtime();
    }
  });

  it('a legacy chunk of a background conversation goes to its own tab session only', async () => {
    backend.push({ type: 'capabilities', runtime_chat: null, runtime_agent: null });
    await waitUntil(() => !runtimeChatAvailable());
    useUIStore.setState({ currentView: 'workstation' });
    useTabStore.setState({ openTabs: ['5', '7'], activeTabId: '5' });
    useConversationsStore.setState({ currentConvId: '5' });
    useTabStore.getState().saveSession('7');
    // This window's message in conversation 7 is being answered.
    setTransport('7', 'legacy');
    backend.push({ type: 'chunk', content: 'for seven', conversation_id: 7 });
    await waitUntil(() => useTabStore.getState().sessions['7']?.streamingContent === 'for seven');
    expect(chat().streamingContent).toBe('');
    expect(useTabStore.getState().sessions['5']?.streamingContent ?? '').toBe('');
    useUIStore.setState({ currentView: 'chat' });
  });

  it('the runtime client is activated once per window', () => {
    expect(() => activateRuntimeClient()).toThrow();
  });
});

describe('runtime turns outside the open conversation', () => {
  it('a text for a conversation that is not open goes to its tab session and shows when the tab is activated', async () => {
    useUIStore.setState({ currentView: 'workstation' });
    useTabStore.setState({ openTabs: ['5', '6'], activeTabId: '6' });
    useConversationsStore.setState({ currentConvId: '5' });
    useChatStore.setState({ messages: [] });
    await chat().sendMessage('in five', '5', 'auto');
    const turn = (await backend.waitForFrame('runtime_chat')).turn_id as string;
    useTabStore.getState().saveSession('5');
    useConversationsStore.setState({ currentConvId: '6' });
    useChatStore.setState({ messages: [], streamingContent: '', isStreaming: false });
    backend.runtime(turn, 5, { type: 'text', text: 'for five' });
    await waitUntil(() => useTabStore.getState().sessions['5']?.streamingContent === 'for five');
    expect(chat().streamingContent).toBe('');
    useTabStore.setState({ activeTabId: '6' });
    useTabStore.getState().switchTab('5');
    expect(chat()).toMatchObject({ streamingContent: 'for five', isStreaming: true });
    backend.runtime(turn, 5, result(5, 'for five'));
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages.map((m) => m.content)).toEqual(['in five', 'for five']);
    useUIStore.setState({ currentView: 'chat' });
  });

  it('an agent run builds the task force from the plan and finishes it with the result', async () => {
    useConversationsStore.setState({ currentConvId: '5' });
    await chat().sendAgentMessage('plan a trip', '5', 'auto', {
      mode: 'multi',
      role: 'planner',
      roles: ['planner', 'writer'],
      maxSteps: 4,
    });
    const frame = await backend.waitForFrame('runtime_agent');
    expect(frame.agent).toEqual({
      mode: 'multi',
      role: 'planner',
      roles: ['planner', 'writer'],
      models: {},
      max_steps: 4,
    });
    const turn = frame.turn_id as string;
    const sub = {
      id: 'a1',
      role: 'planner',
      display_name: 'Planner',
      icon: '🗺️',
      description: '',
      model: 'm',
      max_steps: 4,
      depends_on: [],
    };
    backend.runtime(turn, 5, {
      type: 'notice',
      subtype: 'agent_plan',
      payload: { original_task: 'plan a trip', subtasks: [sub] },
    });
    backend.runtime(turn, 5, {
      type: 'text',
      text: '',
      agent_id: 'a1',
      agent_step: { thought: 'hmm', step_num: 1 },
      agent_progress: 0.5,
    });
    backend.runtime(turn, 5, result(5, 'done', { duration_ms: 1200 }));
    await waitUntil(() => useAgentStore.getState().activeTaskForce?.phase === 'completed');
    const force = useAgentStore.getState().activeTaskForce!;
    expect(force.agents.a1.steps[0]).toMatchObject({ type: 'thought', content: 'hmm' });
    expect(force.stats).toEqual({ totalDurationMs: 1200, totalTokens: 30, totalCostUsd: 0.5 });
    expect(await chat().sendAgentMessage('again', '5', 'auto', { mode: 'single', role: 'writer' })).toBe(
      true,
    );
  });

  it('runtime approvals list with their time-out and leave when answered', async () => {
    useConversationsStore.setState({ currentConvId: '5' });
    await chat().sendMessage('system info', '5', 'auto');
    const turn = (await backend.waitForFrame('runtime_chat')).turn_id as string;
    backend.runtime(turn, 5, {
      type: 'approval_request',
      approval_id: 'ap1',
      turn_id: turn,
      name: 'read',
      args: { a: 1 },
      timeout_s: 30,
    });
    backend.runtime('someone-else', 5, {
      type: 'approval_request',
      approval_id: 'ap2',
      turn_id: 'someone-else',
      name: 'read',
    });
    await waitUntil(() => Object.keys(useRuntimeTurnStore.getState().pendingApprovals).length === 1);
    const { answerRuntimeApproval } = await import('./runtime');
    expect(answerRuntimeApproval('ap1', false)).toBe(true);
    expect(await backend.waitForFrame('runtime_approval')).toEqual({
      type: 'runtime_approval',
      turn_id: turn,
      approval_id: 'ap1',
      allowed: false,
    });
    expect(useRuntimeTurnStore.getState().pendingApprovals).toEqual({});
  });
});
