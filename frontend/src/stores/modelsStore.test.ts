import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { resetUserScopedState } from '../api/userScopedState';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { resetModelsStore, useModelsStore } from './modelsStore';

let server: TestHttpServer;

beforeEach(async () => {
  resetModelsStore();
  server = await startHttpServer((req, res) => {
    if (req.path === '/api/models') return json(res, 200, [{ name: 'gpt-x', display_name: 'GPT X' }]);
    if (req.path === '/api/models/providers') {
      return json(res, 200, [
        { name: 'ollama', enabled: true, provider_type: 'ollama', models: ['llama3', 'qwen'] },
        { name: 'off', enabled: false, models: ['nope'] },
      ]);
    }
    json(res, 404, {});
  });
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  vi.useRealTimers();
  await server.close();
});

describe('loadModels', () => {
  it('lists configured models first, then the models of enabled providers', async () => {
    await useModelsStore.getState().loadModels();
    expect(useModelsStore.getState().models).toEqual([
      { name: 'gpt-x', display_name: 'GPT X', provider: 'config' },
      {
        name: 'ollama/llama3',
        model: 'llama3',
        display_name: 'llama3',
        provider: 'ollama',
        source: 'ollama',
      },
      { name: 'ollama/qwen', model: 'qwen', display_name: 'qwen', provider: 'ollama', source: 'ollama' },
    ]);
    expect(useModelsStore.getState().isLoading).toBe(false);
  });

  it.each([
    [false, 1],
    [true, 2],
  ])('two loads 5 s apart with force %s make %i request pair(s)', async (force, pairs) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await useModelsStore.getState().loadModels(force);
    vi.setSystemTime(Date.now() + 5_000);
    await useModelsStore.getState().loadModels(force);
    expect(server.hits('/api/models')).toHaveLength(pairs);
    expect(server.hits('/api/models/providers')).toHaveLength(pairs);
  });

  it('loads again once 10 s have passed', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    await useModelsStore.getState().loadModels();
    vi.setSystemTime(Date.now() + 10_000);
    await useModelsStore.getState().loadModels();
    expect(server.hits('/api/models')).toHaveLength(2);
  });

  it('keeps the old list when both requests fail, and does not throttle the next call', async () => {
    await useModelsStore.getState().loadModels();
    const before = useModelsStore.getState().models;
    server.setHandler((_req, res) => json(res, 500, {}));
    await useModelsStore.getState().loadModels(true);
    expect(useModelsStore.getState().models).toBe(before);
    await useModelsStore.getState().loadModels();
    expect(server.hits('/api/models')).toHaveLength(3);
  });

  it('does not write the previous user’s models back after a reset', async () => {
    let answer: () => void = () => undefined;
    server.setHandler((req, res) => {
      if (req.path === '/api/models') answer = () => json(res, 200, [{ name: 'of-the-old-user' }]);
      else json(res, 200, []);
    });
    const load = useModelsStore.getState().loadModels();
    await waitUntil(() => server.hits('/api/models').length === 1);
    await resetUserScopedState();
    answer();
    await load;
    expect(useModelsStore.getState()).toMatchObject({ models: [], isLoading: false });
  });

  it('keeps the answer of a forced reload when an older load answers after it', async () => {
    let answerFirst: () => void = () => undefined;
    server.setHandler((req, res) => {
      if (req.path !== '/api/models') return json(res, 200, []);
      if (server.hits('/api/models').length === 1) answerFirst = () => json(res, 200, [{ name: 'older' }]);
      else json(res, 200, [{ name: 'newer' }]);
    });
    const first = useModelsStore.getState().loadModels();
    await waitUntil(() => server.hits('/api/models').length === 1);
    await useModelsStore.getState().loadModels(true);
    answerFirst();
    await first;
    expect(useModelsStore.getState().models.map((m) => m.name)).toEqual(['newer']);
    expect(useModelsStore.getState().isLoading).toBe(false);
  });

  it('remembers the selected model', () => {
    useModelsStore.getState().selectModel('ollama/qwen');
    expect(localStorage.getItem('selectedModel')).toBe('ollama/qwen');
    expect(useModelsStore.getState().selectedModel).toBe('ollama/qwen');
  });
});
