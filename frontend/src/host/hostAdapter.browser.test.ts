import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostAdapter, platformKind, registerBackendRequest } from './hostAdapter';

describe('hostAdapter in a browser', () => {
  beforeEach(() => {
    vi.stubGlobal('fetch', undefined);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('is the browser platform without a bridge', () => {
    expect(platformKind).toBe('browser');
    expect(window.__ZORVI__).toBeUndefined();
  });

  it('listens to window events and passes their detail', async () => {
    const handler = vi.fn();
    const unlisten = await hostAdapter.onEvent('backend-online', handler);
    window.dispatchEvent(new CustomEvent('backend-online', { detail: { a: 1 } }));
    unlisten();
    window.dispatchEvent(new CustomEvent('backend-online', { detail: 2 }));
    expect(handler.mock.calls).toEqual([[{ a: 1 }]]);
  });

  it.each([
    [
      'restartBackend',
      () => hostAdapter.restartBackend(),
      'restartBackend is only available in the desktop app',
    ],
    [
      'manageOllama stop',
      () => hostAdapter.manageOllama('stop'),
      'Stopping Ollama is only supported in the desktop app',
    ],
  ])('%s is refused', async (_name, call, message) => {
    await expect(call()).rejects.toThrow(message);
  });

  it('asks the backend through the registered client for Ollama', async () => {
    await expect(hostAdapter.manageOllama('status')).rejects.toThrow('The API client is not loaded');
    const answers: Record<string, unknown> = {
      '/api/inference-setup/environment': { ollama: { running: true } },
      '/api/inference-setup/start-ollama': { status: 'starting' },
    };
    const calls: Array<[string, RequestInit | undefined]> = [];
    registerBackendRequest(async <T>(path: string, options?: RequestInit): Promise<T> => {
      calls.push([path, options]);
      return answers[path] as T;
    });
    await expect(hostAdapter.manageOllama('status')).resolves.toBe('running');
    await expect(hostAdapter.manageOllama('start')).resolves.toBe('starting');
    expect(calls).toEqual([
      ['/api/inference-setup/environment', undefined],
      ['/api/inference-setup/start-ollama', { method: 'POST' }],
    ]);
  });

  it('does nothing for window actions and the backend process', async () => {
    await expect(hostAdapter.windowAction('hide')).resolves.toBeUndefined();
    await expect(hostAdapter.startBackend()).resolves.toBeUndefined();
    await expect(hostAdapter.stopBackend()).resolves.toBeUndefined();
  });

  it('emits no host event and says so', async () => {
    const heard = vi.fn();
    window.addEventListener('screenshot-analyze', heard);
    await expect(hostAdapter.emitEvent('screenshot-analyze')).resolves.toBe(false);
    window.removeEventListener('screenshot-analyze', heard);
    expect(heard).not.toHaveBeenCalled();
  });

  it('offers a hidden file input with the filters’ extensions and answers the chosen name', async () => {
    const chosen = hostAdapter.openFile([{ name: 'Images', extensions: ['png', '.jpg'] }]);
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    expect(input.accept).toBe('.png,.jpg');
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'photo.png')] });
    input.dispatchEvent(new Event('change'));
    await expect(chosen).resolves.toBe('photo.png');
    expect(document.querySelector('input[type=file]')).toBeNull();
  });
});
