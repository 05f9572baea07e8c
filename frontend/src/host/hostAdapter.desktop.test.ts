import { bridge } from '../test/desktop';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n';
import { startNativeLocaleReporting } from '../i18n/nativeLocale';
import { hostAdapter, platformKind } from './hostAdapter';

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers.clear();
});

describe('hostAdapter in the desktop shell', () => {
  it('is the desktop platform', () => {
    expect(platformKind).toBe('desktop');
  });

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown, unknown]>([
    [
      'restartBackend',
      () => hostAdapter.restartBackend(),
      'restart_backend',
      {},
      '已重新啟動後端程序',
      '已重新啟動後端程序',
    ],
    [
      'startBackend',
      () => hostAdapter.startBackend(),
      'start_backend',
      {},
      '已啟動後端程序',
      '已啟動後端程序',
    ],
    ['stopBackend', () => hostAdapter.stopBackend(), 'stop_backend', {}, '後端已停止', '後端已停止'],
    [
      'manageOllama',
      () => hostAdapter.manageOllama('status'),
      'manage_ollama',
      { action: 'status' },
      'running',
      'running',
    ],
    [
      'sendNotification',
      () => hostAdapter.sendNotification('T', 'B'),
      'send_notification',
      { payload: { title: 'T', body: 'B' } },
      null,
      undefined,
    ],
    [
      'windowAction',
      () => hostAdapter.windowAction('minimize'),
      'shell:window_minimize',
      {},
      null,
      undefined,
    ],
    [
      'openFile',
      () => hostAdapter.openFile(),
      'shell:open_file_dialog',
      { multiple: false, filters: [{ name: 'All Files', extensions: ['*'] }] },
      '/tmp/a.txt',
      '/tmp/a.txt',
    ],
    [
      'emitEvent',
      () => hostAdapter.emitEvent('screenshot-analyze'),
      'shell:emit_event',
      { event: 'screenshot-analyze', payload: null },
      null,
      true,
    ],
    [
      'getBackendStatus',
      () => hostAdapter.getBackendStatus(),
      'get_backend_status',
      {},
      { running: true, healthy: false, port: 1, version: null },
      'running',
    ],
  ])('%s invokes %s', async (_member, call, command, args, answer, result) => {
    bridge.answers.set(command, () => answer);
    await expect(call()).resolves.toEqual(result);
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it('turns the host’s plain-text rejection into an Error with that message', async () => {
    bridge.answers.set('manage_ollama', () => Promise.reject('未知操作: restart'));
    const err = await hostAdapter.manageOllama('restart').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe('未知操作: restart');
  });

  it('passes the host’s refusal of an event name on as an Error', async () => {
    bridge.answers.set('shell:emit_event', () =>
      Promise.reject('event "backend-ready" may not be emitted by a page'),
    );
    await expect(hostAdapter.emitEvent('backend-ready', { status: 'connected' })).rejects.toThrow(
      'event "backend-ready" may not be emitted by a page',
    );
    expect(bridge.calls).toEqual([
      { command: 'shell:emit_event', args: { event: 'backend-ready', payload: { status: 'connected' } } },
    ]);
  });

  it('subscribes to host events and unsubscribes', async () => {
    const handler = vi.fn();
    const unlisten = await hostAdapter.onEvent('navigate', handler);
    bridge.emit('navigate', { view: 'settings' });
    unlisten();
    bridge.emit('navigate', 'chat');
    expect(handler.mock.calls).toEqual([[{ view: 'settings' }]]);
  });

  it('reports the language to the host now and on every change, ignoring failures', async () => {
    bridge.answers.set('set_native_locale', ({ lang }) => {
      if (lang === 'ja') throw new Error('unknown language: ja');
      return null;
    });
    const stop = startNativeLocaleReporting();
    setLanguage('en');
    setLanguage('ja');
    setLanguage('zh-TW');
    stop();
    await Promise.resolve();
    expect(bridge.calls.map((c) => c.args.lang)).toEqual(['zh-TW', 'en', 'ja', 'zh-TW']);
  });
});
