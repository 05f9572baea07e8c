import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { connect, disconnect, isConnected } from '../realtime/channel';
import { resetTabStore } from '../stores/tabStore';
import { useToastStore } from '../stores/toastStore';
import { resetTokenUsageStore, useTokenUsageStore } from '../stores/tokenUsageStore';
import { contextStats, result, startChatBackend, type ChatBackend } from '../test/chatBackend';
import { fakeClock, restoreClock } from '../test/clock';
import { json, waitUntil } from '../test/servers';
import { activateChatRealtime } from './chatRealtime';
import { CANCEL_RESULT_TIMEOUT_MS, SEND_WATCHDOG_MS, resetChatStore, useChatStore } from './chatStore';
import { resetConversationsStore, useConversationsStore } from './conversationsStore';
import { runtimeChatAvailable, setRuntimeCapabilities, transportOf, useRuntimeTurnStore } from './runtime';

let backend: ChatBackend;
let deactivate: () => void;

const chat = () => useChatStore.getState();
const open = (id: string | null) => useConversationsStore.setState({ currentConvId: id });

async function announce(runtime: boolean): Promise<void> {
  backend.push({
    type: 'capabilities',
    runtime_chat: runtime ? 'runtime.v1' : null,
    runtime_agent: runtime ? 'runtime.v1' : null,
  });
  await waitUntil(() => runtimeChatAvailable() === runtime);
}

beforeEach(async () => {
  backend = await startChatBackend();
  localStorage.setItem('backend_port', String(backend.http.port));
  setBackendVerifiedReady(true);
  deactivate = activateChatRealtime();
  connect();
  await waitUntil(() => isConnected());
  await announce(true);
});

afterEach(async () => {
  restoreClock();
  disconnect();
  deactivate();
  resetChatStore();
  resetConversationsStore();
  resetTokenUsageStore();
  resetTabStore();
  await backend.close();
});

/** The socket is closed while the server's protocol is still known (a send that cannot go out). */
async function sendWithSocketClosed(text: string, conv: string | null): Promise<void> {
  disconnect();
  setRuntimeCapabilities({ runtime_chat: 'runtime.v1', runtime_agent: 'runtime.v1' });
  await chat().sendMessage(text, conv, 'auto');
  connect();
  await waitUntil(() => isConnected());
  await announce(true);
}

/** Sends in the open conversation and answers the turn id the client chose. */
async function sendRuntime(text: string, conv: number, nth = 1): Promise<string> {
  await chat().sendMessage(text, String(conv), 'auto');
  const frame = await backend.waitForFrame('runtime_chat', nth);
  return frame.turn_id as string;
}

function persisted(turn: string, conv: number, userMessageId: number): void {
  backend.runtime(turn, conv, {
    type: 'notice',
    subtype: 'message_persisted',
    payload: { conversation_id: conv, user_message_id: userMessageId },
  });
}

describe('a runtime turn', () => {
  it('streams, confirms the message, and ends with usage and context statistics', async () => {
    open('5');
    useChatStore.setState({ currentDraft: 'hello' });
    const turn = await sendRuntime('hello', 5);
    const frame = backend.received().find((f) => f.type === 'runtime_chat');
    expect(frame).toMatchObject({ message: 'hello', conversation_id: 5, turn_id: turn });
    expect(frame).not.toHaveProperty('model_name');
    expect(typeof frame?.locale).toBe('string');
    expect(chat().messages).toMatchObject([{ role: 'user', content: 'hello', status: 'sending' }]);
    expect(chat().currentDraft).toBe('');

    persisted(turn, 5, 57);
    backend.runtime(turn, 5, { type: 'text', text: 'Hel' });
    backend.runtime(turn, 5, { type: 'text', text: 'lo!' });
    await waitUntil(() => chat().streamingContent === 'Hello!');
    expect(chat().messages[0]).toMatchObject({ id: '57', status: 'sent' });

    backend.runtime(turn, 5, result(5, 'Hello!', { context_stats: contextStats(5) }));
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages[1]).toMatchObject({
      role: 'assistant',
      content: 'Hello!',
      tokens: 20,
      costUsd: 0.5,
    });
    expect(useTokenUsageStore.getState()).toMatchObject({
      messageCount: 1,
      sessionOutputTokens: 20,
      sessionCost: 0.5,
    });
    expect(useTokenUsageStore.getState().contextStatsByConv['5']?.context_tokens).toBe(100);
    expect(transportOf('5')).toBeNull();
    await waitUntil(() => backend.http.hits('/api/conversations').length > 0);
  });

  it('with the socket closed fails the message and puts the text back', async () => {
    open('5');
    await sendWithSocketClosed('lost words', '5');
    expect(chat().messages[0].status).toBe('failed');
    expect(chat()).toMatchObject({ error: 'sendFailed', isStreaming: false, currentDraft: 'lost words' });
  });

  it('an error result shows its text and fails the message', async () => {
    open('5');
    const turn = await sendRuntime('hi', 5);
    backend.runtime(turn, 5, result(5, 'model exploded', { subtype: 'error', is_error: true }));
    await waitUntil(() => chat().error === 'model exploded');
    expect(chat().messages[0].status).toBe('failed');
    expect(chat().currentDraft).toBe('hi');
  });

  it('a malformed event changes nothing', async () => {
    open('5');
    const turn = await sendRuntime('hi', 5);
    backend.runtime(turn, 5, { type: 'tool_call', name: 'x', call_id: '', status: 'running', timestamp: 1 });
    backend.runtime(turn, 5, { type: 'text', text: 'ok' });
    await waitUntil(() => chat().streamingContent === 'ok');
    expect(chat().toolCallHistory).toEqual([]);
  });
});

describe('races', () => {
  it('a switch mid-stream keeps each answer in its own conversation', async () => {
    backend.messages.set('6', [{ id: 9, role: 'user', content: 'other', created_at: '' }]);
    open('5');
    const turn = await sendRuntime('question A', 5);
    persisted(turn, 5, 1);
    backend.runtime(turn, 5, { type: 'text', text: 'first ' });
    await waitUntil(() => chat().streamingContent === 'first ');

    useConversationsStore.getState().selectConversation('6');
    await chat().loadMessages('6');
    backend.runtime(turn, 5, { type: 'text', text: 'second' });
    // The page answers a ping in turn, so with its pong back the text above was handled.
    backend.push({ type: 'ping' });
    await backend.waitForFrame('pong');
    expect(chat().messages.map((m) => m.content)).toEqual(['other']);
    expect(chat().streamingContent).toBe('');
    expect(chat().isStreaming).toBe(false);

    backend.messages.set('5', [{ id: 1, role: 'user', content: 'question A', created_at: '' }]);
    useConversationsStore.getState().selectConversation('5');
    await chat().loadMessages('5');
    expect(chat()).toMatchObject({ isStreaming: true, streamingContent: 'first second' });
    backend.runtime(turn, 5, result(5, 'first second!'));
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages.map((m) => m.content)).toEqual(['question A', 'first second']);
  });

  it('two streams at once: the other conversation never touches the open one', async () => {
    open('5');
    const turnA = await sendRuntime('A?', 5);
    open('6');
    useChatStore.setState({ messages: [], isStreaming: false, streamingContent: '' });
    const turnB = await sendRuntime('B?', 6, 2);
    backend.runtime(turnA, 5, { type: 'text', text: 'aaa' });
    backend.runtime(turnB, 6, { type: 'text', text: 'bbb' });
    backend.runtime(turnA, 5, result(5, 'aaa'));
    await waitUntil(() => chat().streamingContent === 'bbb');
    await waitUntil(() => transportOf('5') === null);
    expect(chat().messages.map((m) => m.content)).toEqual(['B?']);
    backend.runtime(turnB, 6, result(6, 'bbb'));
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages.map((m) => m.content)).toEqual(['B?', 'bbb']);
  });

  it('a socket dropped mid-turn keeps the partial answer and ends the turn', async () => {
    open('5');
    const turn = await sendRuntime('long one', 5);
    persisted(turn, 5, 3);
    backend.runtime(turn, 5, { type: 'text', text: 'partial' });
    await waitUntil(() => chat().streamingContent === 'partial');
    backend.dropSocket();
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages.map((m) => [m.content, m.status])).toEqual([
      ['long one', 'sent'],
      ['partial', undefined],
    ]);
    expect(chat().error).toBe('connectionLost');
    expect(useRuntimeTurnStore.getState().activeTurns).toEqual({});
  });

  it('a socket dropped before any answer fails the message and gives the draft back', async () => {
    open('5');
    await sendRuntime('never answered', 5);
    backend.dropSocket();
    await waitUntil(() => chat().messages[0]?.status === 'failed');
    expect(chat().currentDraft).toBe('never answered');
  });

  it('the watchdog ends the turn; the late answer is still shown and the message counts as sent', async () => {
    open('5');
    const armed = fakeClock();
    const turn = await sendRuntime('slow', 5);
    await armed(SEND_WATCHDOG_MS);
    await vi.advanceTimersByTimeAsync(SEND_WATCHDOG_MS);
    expect(chat().messages[0].status).toBe('failed');
    expect(chat()).toMatchObject({ isStreaming: false, currentDraft: 'slow' });
    expect(await backend.waitForFrame('runtime_cancel')).toEqual({ type: 'runtime_cancel', turn_id: turn });
    expect(transportOf('5')).toBeNull();

    persisted(turn, 5, 11);
    backend.runtime(turn, 5, { type: 'text', text: 'late ' });
    backend.runtime(turn, 5, result(5, 'late ', { subtype: 'cancelled' }));
    await waitUntil(() => chat().messages.length === 2);
    expect(chat().messages.map((m) => [m.id, m.content, m.status])).toEqual([
      ['11', 'slow', 'sent'],
      [expect.any(String), 'late ', undefined],
    ]);
    expect(await chat().resendMessage('11', '5')).toBe(false);
  });

  it('resending while the timed-out turn may still answer waits for it and does not duplicate', async () => {
    open('5');
    const armed = fakeClock();
    const turn = await sendRuntime('slow', 5);
    await armed(SEND_WATCHDOG_MS);
    await vi.advanceTimersByTimeAsync(SEND_WATCHDOG_MS);
    const id = chat().messages[0].id;
    expect(await chat().resendMessage(id, '5')).toBe(true);
    persisted(turn, 5, 12);
    backend.runtime(turn, 5, result(5, 'the answer'));
    await waitUntil(() => chat().messages.length === 2);
    expect(chat().messages[0]).toMatchObject({ id: '12', status: 'sent' });
    expect(backend.received().filter((f) => f.type === 'runtime_chat')).toHaveLength(1);
  });

  it('resending after the timed-out turn never answered sends once the cancel time-out passed', async () => {
    open('5');
    const armed = fakeClock();
    await sendRuntime('slow', 5);
    await armed(SEND_WATCHDOG_MS);
    await vi.advanceTimersByTimeAsync(SEND_WATCHDOG_MS);
    await chat().resendMessage(chat().messages[0].id, '5');
    await armed(CANCEL_RESULT_TIMEOUT_MS);
    await vi.advanceTimersByTimeAsync(CANCEL_RESULT_TIMEOUT_MS);
    await backend.waitForFrame('runtime_chat', 2);
    expect(chat().messages[0].status).toBe('sending');
  });

  it('a turn waiting for an approval outlives the watchdog, and its prompt stays', async () => {
    open('5');
    const armed = fakeClock();
    const turn = await sendRuntime('run it', 5);
    backend.runtime(turn, 5, {
      type: 'approval_request',
      approval_id: 'ap1',
      turn_id: turn,
      name: 'shell',
      timeout_s: 120,
    });
    await waitUntil(() => useRuntimeTurnStore.getState().pendingApprovals.ap1 !== undefined);
    await armed(SEND_WATCHDOG_MS);
    await vi.advanceTimersByTimeAsync(SEND_WATCHDOG_MS);
    expect(chat().messages[0].status).toBe('sending');
    expect(chat()).toMatchObject({ isStreaming: true, currentDraft: '' });
    expect(useRuntimeTurnStore.getState().pendingApprovals.ap1).toMatchObject({ conversationId: '5' });
  });

  it('a cancel whose result never comes ends the turn locally', async () => {
    open('5');
    const armed = fakeClock();
    const turn = await sendRuntime('stop me', 5);
    persisted(turn, 5, 4);
    backend.runtime(turn, 5, { type: 'text', text: 'so far' });
    await waitUntil(() => chat().streamingContent === 'so far');
    chat().stopGenerating();
    await backend.waitForFrame('runtime_cancel');
    expect(chat().isStreaming).toBe(true);
    await armed(CANCEL_RESULT_TIMEOUT_MS);
    await vi.advanceTimersByTimeAsync(CANCEL_RESULT_TIMEOUT_MS);
    expect(chat().isStreaming).toBe(false);
    expect(chat().messages.map((m) => m.content)).toEqual(['stop me', 'so far']);
    expect(chat().messages[1].stopped).toBe(true);
    expect(useRuntimeTurnStore.getState().activeTurns).toEqual({});
  });
});

describe('a send keeps the conversation it began in', () => {
  it('the open conversation changed during an awaited step: the message goes to its own one', async () => {
    backend.messages.set('6', [{ id: 9, role: 'user', content: 'six', created_at: '' }]);
    open('6');
    await chat().loadMessages('6');
    chat().setDraft('for five');
    expect(await chat().sendMessage('for five', '5', 'auto')).toBe(true);
    const frame = await backend.waitForFrame('runtime_chat');
    expect(frame).toMatchObject({ message: 'for five', conversation_id: 5 });
    expect(chat().messages.map((m) => m.content)).toEqual(['six']);
    expect(chat()).toMatchObject({ isStreaming: false, currentDraft: '' });

    const turn = frame.turn_id as string;
    persisted(turn, 5, 21);
    backend.runtime(turn, 5, { type: 'text', text: 'five says' });
    backend.push({ type: 'ping' });
    await backend.waitForFrame('pong');
    expect(chat().streamingContent).toBe('');
    useConversationsStore.getState().selectConversation('5');
    expect(chat()).toMatchObject({ isStreaming: true, streamingContent: 'five says' });
  });
});

describe('edit, resend and regenerate during a turn', () => {
  it.each([
    {
      name: 'editing the streaming question',
      act: () => chat().editAndResend(0, 'q edited', '5', 'auto'),
      frame: { message: 'q edited', truncate_from_index: 0, truncate_from_message_id: 1 },
      shown: ['q edited'],
    },
    {
      name: 'regenerating the streaming answer',
      act: () => chat().retryLastAssistant('5', 'auto'),
      frame: { message: 'q', retry: true },
      shown: ['q'],
    },
  ])('$name stops the running turn and sends only after it ended', async ({ act, frame, shown }) => {
    open('5');
    const turn = await sendRuntime('q', 5);
    persisted(turn, 5, 1);
    backend.runtime(turn, 5, { type: 'text', text: 'partial' });
    await waitUntil(() => chat().streamingContent === 'partial');
    const acting = act();
    expect(await backend.waitForFrame('runtime_cancel')).toMatchObject({ turn_id: turn });
    backend.runtime(turn, 5, { type: 'text', text: ' late' });
    backend.runtime(turn, 5, result(5, 'partial late', { subtype: 'cancelled' }));
    expect(await acting).toBe(true);
    expect(await backend.waitForFrame('runtime_chat', 2)).toMatchObject(frame);
    const types = backend.received().map((f) => f.type);
    expect(types.lastIndexOf('runtime_chat')).toBeGreaterThan(types.indexOf('runtime_cancel'));
    expect(chat().messages.map((m) => m.content)).toEqual(shown);
    expect(chat().isStreaming).toBe(true);
  });

  it("the backend's refusal of a second turn is shown and the running one goes on", async () => {
    open('5');
    const first = await sendRuntime('one', 5);
    persisted(first, 5, 1);
    backend.runtime(first, 5, { type: 'text', text: 'answer ' });
    await waitUntil(() => chat().streamingContent === 'answer ');
    const second = await sendRuntime('two', 5, 2);
    const refusal = 'this conversation already has an answer in progress';
    backend.runtime(second, null, result(null, refusal, { subtype: 'error', is_error: true }));
    await waitUntil(() => chat().error === refusal);
    expect(chat().messages.map((m) => [m.content, m.status])).toEqual([
      ['one', 'sent'],
      ['two', 'failed'],
    ]);
    backend.runtime(first, 5, { type: 'text', text: 'goes on' });
    await waitUntil(() => chat().streamingContent === 'answer goes on');
    expect(chat().isStreaming).toBe(true);
  });
});

describe('retrying', () => {
  it('after a failed question, regenerates the answer the server holds last', async () => {
    backend.messages.set('5', [
      { id: 1, role: 'user', content: 'u1', created_at: '' },
      { id: 2, role: 'assistant', content: 'a1', created_at: '' },
    ]);
    open('5');
    await chat().loadMessages('5');
    await sendWithSocketClosed('never arrived', '5');
    chat().setDraft('');
    expect(await chat().retryLastAssistant('5', 'auto')).toBe(true);
    expect(await backend.waitForFrame('runtime_chat')).toMatchObject({ message: 'u1', retry: true });
    expect(chat().messages.map((m) => m.id)).toEqual(['1']);
    expect(chat().currentDraft).toBe('never arrived');
  });

  it('keeps the messages up to the last question and asks again with retry', async () => {
    open('5');
    const turn = await sendRuntime('question', 5);
    persisted(turn, 5, 1);
    backend.runtime(turn, 5, result(5, 'first answer'));
    await waitUntil(() => !chat().isStreaming);
    await chat().retryLastAssistant('5', 'gpt-x');
    const retry = await backend.waitForFrame('runtime_chat', 2);
    expect(retry).toMatchObject({
      message: 'question',
      retry: true,
      model_name: 'gpt-x',
      conversation_id: 5,
    });
    expect(chat().messages.map((m) => m.content)).toEqual(['question']);
    expect(chat().isStreaming).toBe(true);
  });
});

describe('editing and rating address the server messages', () => {
  it('counts only persisted messages, after a failed one', async () => {
    backend.messages.set('5', [
      { id: 1, role: 'user', content: 'u1', created_at: '' },
      { id: 2, role: 'assistant', content: 'a1', created_at: '' },
    ]);
    open('5');
    await chat().loadMessages('5');
    await sendWithSocketClosed('failed one', '5');
    chat().setDraft('');
    const turn = await sendRuntime('u2', 5);
    persisted(turn, 5, 3);
    backend.runtime(turn, 5, result(5, 'a2'));
    await waitUntil(() => chat().messages.length === 5);
    expect(chat().messages.map((m) => m.content)).toEqual(['u1', 'a1', 'failed one', 'u2', 'a2']);

    await chat().rateMessage(4, 2);
    const rate = backend.http.hits('/api/chat/rate')[0];
    expect(JSON.parse(rate.body)).toEqual({ conversation_id: 5, message_index: 3, rating: 2 });
    expect(await chat().rateMessage(2, 2)).toBe(false);

    await chat().editAndResend(3, 'u2 edited', '5', 'auto');
    const edit = await backend.waitForFrame('runtime_chat', 2);
    expect(edit).toMatchObject({ message: 'u2 edited', truncate_from_index: 2, truncate_from_message_id: 3 });
    expect(chat().messages.map((m) => m.content)).toEqual(['u1', 'a1', 'failed one', 'u2 edited']);
    expect(chat().messages[3].isEdited).toBe(true);
  });

  it('editing the failed message itself truncates nothing the server has', async () => {
    backend.messages.set('5', [{ id: 1, role: 'user', content: 'u1', created_at: '' }]);
    open('5');
    await chat().loadMessages('5');
    await sendWithSocketClosed('oops', '5');
    await chat().editAndResend(1, 'fixed', '5', 'auto');
    const edit = await backend.waitForFrame('runtime_chat');
    expect(edit.truncate_from_index).toBe(1);
    expect(edit).not.toHaveProperty('truncate_from_message_id');
  });
});

describe('the legacy protocol', () => {
  beforeEach(async () => {
    await announce(false);
  });

  it('a new conversation adopts its id without losing the turn that created it', async () => {
    open(null);
    await chat().sendMessage('first words', null, 'auto');
    const frame = await backend.waitForFrame('chat');
    expect(frame).toMatchObject({ message: 'first words', approval_mode: 'confirm' });
    expect(frame).not.toHaveProperty('conversation_id');
    backend.push({ type: 'conversation_created', conversation_id: 42 });
    backend.push({ type: 'chunk', content: 'Hi ', conversation_id: 42 });
    backend.push({ type: 'chunk', content: 'there', conversation_id: 42 });
    await waitUntil(() => chat().streamingContent === 'Hi there');
    expect(useConversationsStore.getState().currentConvId).toBe('42');
    expect(chat().messages).toMatchObject([{ content: 'first words', status: 'sent' }]);
    backend.push({
      type: 'done',
      conversation_id: 42,
      message_id: 8,
      usage: { total_tokens: 30, output_tokens: 5, cost_usd: 0.1 },
    });
    await waitUntil(() => !chat().isStreaming);
    expect(chat().messages[1]).toMatchObject({ id: '8', content: 'Hi there', tokens: 30, costUsd: 0.1 });
  });

  it("another conversation's chunk and done never touch the open stream", async () => {
    open('5');
    await chat().sendMessage('in five', '5', 'auto');
    await backend.waitForFrame('chat');
    backend.push({ type: 'chunk', content: 'five ', conversation_id: 5 });
    backend.push({ type: 'chunk', content: 'SEVEN', conversation_id: 7 });
    backend.push({ type: 'done', conversation_id: 7 });
    backend.push({ type: 'chunk', content: 'more', conversation_id: 5 });
    await waitUntil(() => chat().streamingContent === 'five more');
    expect(chat().isStreaming).toBe(true);
    chat().stopGenerating();
    expect((await backend.waitForFrame('stop')).type).toBe('stop');
    expect(chat().messages.map((m) => [m.content, m.stopped])).toEqual([
      ['in five', undefined],
      ['five more', true],
    ]);
    expect(transportOf('5')).toBeNull();
    // Sent before the backend saw the stop: it belongs to the kept answer, as the backend stores it.
    backend.push({ type: 'chunk', content: ' tail', conversation_id: 5 });
    await waitUntil(() => chat().messages[1].content === 'five more tail');
    expect(chat().isStreaming).toBe(false);
  });

  it('reopening the conversation while a message is in flight shows the question once', async () => {
    backend.messages.set('5', [
      { id: 1, role: 'user', content: 'u1', created_at: '' },
      { id: 2, role: 'assistant', content: 'a1', created_at: '' },
    ]);
    open('5');
    await chat().loadMessages('5');
    await chat().sendMessage('in flight', '5', 'auto');
    await backend.waitForFrame('chat');
    backend.messages.get('5')?.push({ id: 3, role: 'user', content: 'in flight', created_at: '' });
    await chat().loadMessages('5');
    expect(chat().messages.map((m) => m.content)).toEqual(['u1', 'a1', 'in flight']);
  });

  it('the watchdog fails a first message whose conversation was named but never answered', async () => {
    open(null);
    const armed = fakeClock();
    chat().setDraft('hello?');
    await chat().sendMessage('hello?', null, 'auto');
    await backend.waitForFrame('chat');
    backend.push({ type: 'conversation_created', conversation_id: 42 });
    await waitUntil(() => useConversationsStore.getState().currentConvId === '42');
    await armed(SEND_WATCHDOG_MS);
    await vi.advanceTimersByTimeAsync(SEND_WATCHDOG_MS);
    expect(chat().messages[0].status).toBe('failed');
    expect(chat()).toMatchObject({ isStreaming: false, currentDraft: 'hello?' });
    expect(transportOf('42')).toBeNull();
  });

  it("another window's answer is not adopted without its question: the conversation is read again", async () => {
    backend.messages.set('5', [{ id: 1, role: 'user', content: 'u1', created_at: '' }]);
    open('5');
    await chat().loadMessages('5');
    backend.messages.set('5', [
      { id: 1, role: 'user', content: 'u1', created_at: '' },
      { id: 2, role: 'user', content: 'from the panel', created_at: '' },
      { id: 3, role: 'assistant', content: 'panel answer', created_at: '' },
    ]);
    backend.push({ type: 'chunk', content: 'panel answer', conversation_id: 5 });
    backend.push({ type: 'done', conversation_id: 5 });
    await waitUntil(() => chat().messages.length === 3);
    expect(chat().messages.map((m) => m.content)).toEqual(['u1', 'from the panel', 'panel answer']);
    expect(chat()).toMatchObject({ isStreaming: false, streamingContent: '' });
  });

  it('an error frame fails the message and shows the text', async () => {
    open('5');
    await chat().sendMessage('x', '5', 'auto');
    await backend.waitForFrame('chat');
    backend.push({ type: 'error', message: 'connectionLost' });
    await waitUntil(() => chat().error === 'connectionLost');
    expect(chat().messages[0].status).toBe('failed');
  });
});

describe('loading', () => {
  it('a failed reload of the open conversation keeps the failed message and its resend', async () => {
    backend.messages.set('5', [{ id: 1, role: 'user', content: 'u1', created_at: '' }]);
    open('5');
    await chat().loadMessages('5');
    await sendWithSocketClosed('not sent', '5');
    backend.failingMessageLoads.add('5');
    await chat().loadMessages('5');
    expect(chat().messages.map((m) => [m.content, m.status])).toEqual([
      ['u1', undefined],
      ['not sent', 'failed'],
    ]);
    expect(chat().error).toBe('loadMessagesFailed');
    backend.failingMessageLoads.delete('5');
    await chat().loadMessages('5');
    expect(chat().messages.map((m) => m.content)).toEqual(['u1', 'not sent']);
  });

  it('a load that was in flight when the chat was cleared does not fill it', async () => {
    let release: () => void = () => {};
    backend.override = (req, res) => {
      if (!req.path.startsWith('/api/conversations/5/messages')) return false;
      release = () => json(res, 200, [{ id: 1, role: 'user', content: 'five', created_at: '' }]);
      return true;
    };
    open('5');
    const loading = chat().loadMessages('5');
    await waitUntil(() => backend.http.hits('/api/conversations/5/messages').length === 1);
    chat().clearMessages();
    release();
    await loading;
    expect(chat().messages).toEqual([]);
  });

  it('a failed rating answers false and says so', async () => {
    backend.messages.set('5', [
      { id: 1, role: 'user', content: 'u1', created_at: '' },
      { id: 2, role: 'assistant', content: 'a1', created_at: '' },
    ]);
    open('5');
    await chat().loadMessages('5');
    backend.override = (req, res) => {
      if (req.path !== '/api/chat/rate') return false;
      json(res, 500, { message: 'rating store down' });
      return true;
    };
    expect(await chat().rateMessage(1, 2)).toBe(false);
    expect(useToastStore.getState().items.map((t) => t.message)).toContain('rating store down');
  });

  it('an older message load answering late is dropped', async () => {
    backend.messages.set('6', [{ id: 2, role: 'user', content: 'six', created_at: '' }]);
    let release: () => void = () => {};
    backend.override = (req, res) => {
      if (!req.path.startsWith('/api/conversations/5/messages')) return false;
      release = () => json(res, 200, [{ id: 1, role: 'user', content: 'five', created_at: '' }]);
      return true;
    };
    const first = chat().loadMessages('5');
    await waitUntil(() => backend.http.hits('/api/conversations/5/messages').length === 1);
    open('6');
    await chat().loadMessages('6');
    release();
    await first;
    expect(chat().messages.map((m) => m.content)).toEqual(['six']);
  });
});
