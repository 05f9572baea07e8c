import { vi } from 'vitest';
import { waitUntil } from './servers';

/**
 * Fakes the clock and returns a function that waits (in real time) until the
 * code under test has armed a new timer of `ms`, so the clock is moved only
 * once the code really waits. Undo with `restoreClock` (spy first, then the
 * real timers; the other order would leave the fake setTimeout installed).
 */
export function fakeClock(): (ms: number) => Promise<void> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  const spy = vi.spyOn(globalThis, 'setTimeout');
  let seen = 0;
  return async (ms) => {
    await waitUntil(() => spy.mock.calls.slice(seen).some((call) => call[1] === ms));
    seen = spy.mock.calls.findIndex((call, index) => index >= seen && call[1] === ms) + 1;
  };
}

export function restoreClock(): void {
  vi.restoreAllMocks();
  vi.useRealTimers();
}
