import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { contextStats } from '../test/chatBackend';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { isContextStats, resetTokenUsageStore, useTokenUsageStore } from './tokenUsageStore';

let server: TestHttpServer;
const tokens = () => useTokenUsageStore.getState();

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  resetTokenUsageStore();
  await server.close();
});

describe('recordMessage', () => {
  it('adds to the session totals and keeps the last 200 records', () => {
    for (let i = 1; i <= 205; i++)
      tokens().recordMessage({ role: 'assistant', tokens: i, inputTokens: 1, costUsd: 0.5 });
    tokens().recordMessage({ role: 'assistant' });
    expect(tokens()).toMatchObject({ messageCount: 206, sessionInputTokens: 205, sessionCost: 102.5 });
    expect(tokens().sessionTokens).toBe((205 * 206) / 2);
    expect(tokens().messageTokens).toHaveLength(200);
    expect(tokens().messageTokens[0].tokens).toBe(7);
    tokens().resetSession();
    expect(tokens()).toMatchObject({ messageCount: 0, sessionTokens: 0, messageTokens: [] });
  });
});

describe('context statistics', () => {
  it.each([
    ['complete', contextStats(5), true],
    ['without breakdown', { ...contextStats(5), breakdown: undefined }, false],
    ['a text number', { ...contextStats(5), context_tokens: '100' }, false],
    ['a null conversation', { ...contextStats(5), conversation_id: null }, true],
  ])('%s: accepted %s', (_name, stats, ok) => {
    expect(isContextStats(stats)).toBe(ok);
  });

  it('drops a reply overtaken by an event for the same conversation', async () => {
    let release: () => void = () => {};
    server.setHandler((req, res) => {
      expect(req.path).toBe('/api/conversations/5/context-stats?model=m%2F1');
      release = () => json(res, 200, { ...contextStats(5), context_tokens: 1 });
    });
    const load = tokens().loadConversationContextStats(5, 'm/1');
    await waitUntil(() => server.requests.length === 1);
    expect(tokens().contextLoadingByConv['5']).toBe(true);
    tokens().setConversationContextStats('5', { ...contextStats(5), context_tokens: 2 });
    release();
    await load;
    expect(tokens().contextStatsByConv['5'].context_tokens).toBe(2);
    expect(tokens().contextLoadingByConv['5']).toBeUndefined();
  });

  it('compression stores the reply, and is refused while one runs', async () => {
    let release: () => void = () => {};
    server.setHandler((req, res) => {
      if (req.path === '/api/health') return json(res, 200, {});
      release = () => json(res, 200, { context_stats: { ...contextStats(5), compression_count: 1 } });
    });
    const first = tokens().compressConversation(5);
    await waitUntil(() => server.hits('/api/conversations/5/compress').length === 1);
    expect(await tokens().compressConversation(5)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(tokens().contextStatsByConv['5'].compression_count).toBe(1);
    expect(tokens().compressingByConv['5']).toBeUndefined();
  });
});
