import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { resetUserScopedState } from '../api/userScopedState';
import { json, startHttpServer, waitUntil, type TestHttpServer } from '../test/servers';
import { resetChatSettings, useChatSettings } from './chatSettingsStore';

let server: TestHttpServer;
let answer: () => void;

const settings = () => useChatSettings.getState();

beforeEach(async () => {
  resetChatSettings();
  answer = () => undefined;
  // The settings answer waits until the test releases it.
  server = await startHttpServer((req, res) => {
    if (req.method === 'GET' && req.path === '/api/persona/settings') {
      answer = () => json(res, 200, { thinking_mode: 'deep', thinking_intensity: 9 });
    } else {
      json(res, 200, {});
    }
  });
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  await server.close();
  resetChatSettings();
});

/** Starts a load and waits until the server holds its request; `done` settles with the load. */
async function loadUntilAsked(): Promise<{ done: Promise<void> }> {
  const done = settings().loadFromServer();
  await waitUntil(() => server.hits('/api/persona/settings').length === 1);
  return { done };
}

describe('loadFromServer', () => {
  it('takes the server’s thinking mode and clamped intensity, once', async () => {
    const { done } = await loadUntilAsked();
    answer();
    await done;
    expect(settings()).toMatchObject({ thinkingMode: 'deep', thinkingIntensity: 5, loaded: true });
    await settings().loadFromServer();
    expect(server.hits('/api/persona/settings')).toHaveLength(1);
  });

  it('keeps a setting the user changed while the answer was on its way', async () => {
    const { done } = await loadUntilAsked();
    settings().setThinkingMode('quick');
    answer();
    await done;
    expect(settings()).toMatchObject({ thinkingMode: 'quick', thinkingIntensity: 3, loaded: true });
    await waitUntil(() => server.requests.some((r) => r.method === 'PUT'));
    const sync = server.requests.find((r) => r.method === 'PUT');
    expect(JSON.parse(sync?.body ?? '{}')).toEqual({ thinking_mode: 'quick', thinking_intensity: 3 });
  });

  it('does not mark the next user’s settings loaded with the previous user’s answer', async () => {
    const { done } = await loadUntilAsked();
    await resetUserScopedState();
    answer();
    await done;
    expect(settings()).toMatchObject({ thinkingMode: 'balanced', thinkingIntensity: 3, loaded: false });
  });
});
