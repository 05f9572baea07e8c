import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitUntil } from '../test/servers';

// Each copy of the module stands for one window; they meet on a real
// BroadcastChannel, and a third channel listens to what is posted.

async function windowCopy() {
  vi.resetModules();
  return import('./voiceActivity');
}

let observer: BroadcastChannel;
let posted: Array<{ level: number; source: string; timestamp: number }>;

beforeEach(() => {
  posted = [];
  observer = new BroadcastChannel('zorvi-voice-activity');
  observer.onmessage = (event: MessageEvent) => posted.push(event.data);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  observer.close();
  vi.useRealTimers();
});

/** Lets the channel deliver what has been posted so far. */
async function delivered(count: number): Promise<void> {
  await waitUntil(() => posted.length >= count);
  await new Promise((resolve) => setImmediate(resolve));
  expect(posted).toHaveLength(count);
}

describe('voice activity', () => {
  it('normalises levels and posts at most once per 33 ms, the latest report winning', async () => {
    const a = await windowCopy();
    a.reportVoiceActivity(1.7, 'user');
    a.reportVoiceActivity(0.2, 'user');
    a.reportVoiceActivity(0.4, 'ai');
    expect(a.getVoiceActivity()).toMatchObject({ level: 0.4, source: 'ai' });
    await delivered(1);
    expect(posted[0]).toMatchObject({ level: 1, source: 'user' });
    vi.advanceTimersByTime(33);
    await delivered(2);
    expect(posted[1]).toMatchObject({ level: 0.4, source: 'ai' });
  });

  it('posts idle at once and cancels a held report', async () => {
    const a = await windowCopy();
    a.reportVoiceActivity(0.5, 'user');
    a.reportVoiceActivity(0.6, 'user');
    a.reportVoiceActivity(0.9, 'idle');
    vi.advanceTimersByTime(100);
    await delivered(2);
    expect(posted.map((p) => [p.source, p.level])).toEqual([
      ['user', 0.5],
      ['idle', 0],
    ]);
  });

  it('reaches another window and ignores invalid or older broadcasts', async () => {
    const a = await windowCopy();
    const listener = vi.fn();
    a.onVoiceActivity(listener);
    const b = await windowCopy();
    vi.setSystemTime(5_000);
    b.reportVoiceActivity(0.3, 'user');
    await waitUntil(() => listener.mock.calls.length === 1);
    expect(a.getVoiceActivity()).toEqual({ level: 0.3, source: 'user', timestamp: 5_000 });
    observer.postMessage({ level: 0.9, source: 'robot', timestamp: 9_000 });
    observer.postMessage({ level: 0.9, source: 'ai', timestamp: 4_000 });
    observer.postMessage({ level: 'loud', source: 'ai', timestamp: 9_000 });
    observer.postMessage({ level: 0.7, source: 'ai', timestamp: 6_000 });
    await waitUntil(() => listener.mock.calls.length === 2);
    expect(a.getVoiceActivity()).toEqual({ level: 0.7, source: 'ai', timestamp: 6_000 });
  });
});
