import { describe, expect, it } from 'vitest';
import { handleLegacyChunk, installMainRuntimeHandler, useChatStore } from '../src/chat/chatStore';
import { useConversationsStore } from '../src/chat/conversationsStore';
import { handleRuntimeFrame, setTransport, useRuntimeTurnStore } from '../src/chat/runtime';

// Prints what one streamed chunk costs the stores while a 50 KB answer arrives
// in 1,000 chunks: the cost must stay flat as the answer grows, and the
// conversation list must not change at all. Figures, not a timed test.

const CHUNKS = 1_000;
const CHUNK = 'x'.repeat(49) + ' ';
const WINDOW = 100;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function stream(send: (i: number) => void): number[] {
  const costs: number[] = [];
  for (let i = 0; i < CHUNKS; i++) {
    const started = performance.now();
    send(i);
    costs.push((performance.now() - started) * 1000);
  }
  return costs;
}

function report(name: string, costs: number[]): void {
  const first = median(costs.slice(0, WINDOW));
  const last = median(costs.slice(-WINDOW));
  const text = useChatStore.getState().streamingContent;
  console.log(
    `${name}: ${CHUNKS} chunks, ${(text.length / 1024).toFixed(1)} KB; median µs per chunk: ` +
      `first ${WINDOW} ${first.toFixed(1)}, last ${WINDOW} ${last.toFixed(1)} (ratio ${(last / first).toFixed(2)})`,
  );
}

describe('cost of one streamed chunk', () => {
  it('runtime text events', () => {
    installMainRuntimeHandler();
    useConversationsStore.setState({
      currentConvId: '5',
      conversations: [{ id: '5', title: 'c', pinned: false, updated_at: '' }],
    });
    useRuntimeTurnStore.getState().startTurn('5', 'turn-1');
    setTransport('5', 'runtime');
    useChatStore.setState({
      isStreaming: true,
      messages: [{ id: 'u', role: 'user', content: 'q', created_at: '', status: 'sent' }],
    });
    // A view's selectors: the message list and the conversation list.
    let listChanges = 0;
    let renders = 0;
    const stopList = useConversationsStore.subscribe(() => listChanges++);
    const stopChat = useChatStore.subscribe((s, prev) => {
      if (s.streamingContent !== prev.streamingContent) renders++;
    });
    const costs = stream(() =>
      handleRuntimeFrame({
        type: 'runtime_event',
        protocol: 'runtime.v1',
        turn_id: 'turn-1',
        conversation_id: 5,
        event: { type: 'text', text: CHUNK },
      }),
    );
    stopList();
    stopChat();
    report('runtime', costs);
    expect(listChanges).toBe(0);
    expect(renders).toBe(CHUNKS);
    expect(useChatStore.getState().streamingContent).toHaveLength(CHUNKS * CHUNK.length);
  });

  it('legacy chunks', () => {
    useConversationsStore.setState({ currentConvId: '6' });
    useChatStore.setState({ isStreaming: true, streamingContent: '', messages: [] });
    let listChanges = 0;
    const stopList = useConversationsStore.subscribe(() => listChanges++);
    const costs = stream(() => handleLegacyChunk({ type: 'chunk', content: CHUNK, conversation_id: 6 }));
    stopList();
    report('legacy', costs);
    expect(listChanges).toBe(0);
  });
});
