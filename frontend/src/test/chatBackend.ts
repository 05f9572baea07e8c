import type { ServerResponse } from 'node:http';
import {
  json,
  startHttpServer,
  startWsServer,
  waitUntil,
  type RecordedRequest,
  type TestHttpServer,
  type TestWsServer,
} from './servers';

// A scripted backend on loopback for the chat stores: conversations and
// messages over HTTP, and a WebSocket whose frames the test sends itself.

export interface ServerMessage {
  id: number;
  role: 'user' | 'assistant';
  content: string;
  created_at: string;
}

export interface ChatBackend {
  http: TestHttpServer;
  ws: TestWsServer;
  conversations: Array<Record<string, unknown>>;
  messages: Map<string, ServerMessage[]>;
  /** Conversations whose message load answers 500. */
  failingMessageLoads: Set<string>;
  /** A route the test answers itself: return true when it did. */
  override: ((req: RecordedRequest, res: ServerResponse) => boolean) | null;
  /** Frames the client sent on the newest socket. */
  received: () => Array<Record<string, unknown>>;
  waitForFrame: (type: string, count?: number) => Promise<Record<string, unknown>>;
  push: (frame: Record<string, unknown>) => void;
  runtime: (turnId: string, conversationId: number | null, event: Record<string, unknown>) => void;
  dropSocket: () => void;
  close: () => Promise<void>;
}

const at = () => new Date().toISOString();

export async function startChatBackend(): Promise<ChatBackend> {
  const ref: { backend?: ChatBackend } = {};
  const http = await startHttpServer((req, res) => {
    const backend = ref.backend as ChatBackend;
    if (backend.override?.(req, res)) return;
    const path = req.path.split('?')[0];
    const messagesMatch = /^\/api\/conversations\/(\d+)\/messages$/.exec(path);
    if (req.method === 'GET' && path === '/api/conversations') return json(res, 200, backend.conversations);
    if (req.method === 'GET' && path === '/api/conversations/shared') return json(res, 200, []);
    if (req.method === 'GET' && path === '/api/folders') return json(res, 200, []);
    if (req.method === 'POST' && path === '/api/conversations') {
      const id = 100 + backend.conversations.length;
      backend.conversations.push({ id, title: '', pinned: false, updated_at: at() });
      return json(res, 201, { id });
    }
    if (messagesMatch) {
      if (backend.failingMessageLoads.has(messagesMatch[1])) return json(res, 500, { message: 'down' });
      return json(res, 200, backend.messages.get(messagesMatch[1]) ?? []);
    }
    if (req.method === 'POST' && path === '/api/chat/rate') return json(res, 200, { success: true });
    json(res, 404, { error: 'RES_2001', message: 'no such endpoint' });
  });
  const ws = await startWsServer({ http });
  const newest = () => ws.connections[ws.connections.length - 1];
  const backend: ChatBackend = {
    http,
    ws,
    conversations: [],
    messages: new Map(),
    failingMessageLoads: new Set(),
    override: null,
    received: () => newest()?.received ?? [],
    async waitForFrame(type, count = 1) {
      let found: Array<Record<string, unknown>> = [];
      await waitUntil(() => {
        found = backend.received().filter((f) => f.type === type);
        return found.length >= count;
      });
      return found[count - 1];
    },
    push(frame) {
      newest().socket.send(JSON.stringify(frame));
    },
    runtime(turnId, conversationId, event) {
      backend.push({
        type: 'runtime_event',
        protocol: 'runtime.v1',
        turn_id: turnId,
        ...(conversationId !== null ? { conversation_id: conversationId } : {}),
        event,
      });
    },
    dropSocket() {
      newest().socket.terminate();
    },
    close: () => ws.close(),
  };
  ref.backend = backend;
  return backend;
}

export const usage = (input = 10, output = 20) => ({
  input_tokens: input,
  output_tokens: output,
  cached_tokens: 0,
});

export function contextStats(conversationId: number) {
  return {
    conversation_id: conversationId,
    model: 'm',
    window_source: 'default',
    source: 'turn',
    window_estimated: true,
    cache_hit_rate: null,
    context_window: 8192,
    context_tokens: 100,
    usage_ratio: 0.01,
    output_reserve: 1024,
    last_input_tokens: 10,
    last_output_tokens: 20,
    cached_tokens: 0,
    compression_count: 0,
    compression_auto_count: 0,
    compression_manual_count: 0,
    breakdown: { system: 1, context_data: 0, history: 50, input: 10, tools: 0, overhead: 4 },
  };
}

export function result(conversationId: number | null, text: string, extra: Record<string, unknown> = {}) {
  return {
    type: 'result',
    subtype: 'success',
    is_error: false,
    result: text,
    model: 'm',
    conv_id: conversationId,
    usage: usage(),
    cost_usd: 0.5,
    ...extra,
  };
}
