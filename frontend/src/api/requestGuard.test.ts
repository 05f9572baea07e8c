import { describe, expect, it } from 'vitest';
import { createKeyedRequestGuard, createRequestGuard, userTicket } from './requestGuard';
import { resetUserScopedState } from './userScopedState';

describe('request guard', () => {
  it('keeps only the latest ticket of a kind current, until a user reset or an invalidation', async () => {
    const guard = createRequestGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect([first.isCurrent(), second.isCurrent()]).toEqual([false, true]);
    guard.invalidate();
    expect(second.isCurrent()).toBe(false);
    const third = guard.begin();
    const user = userTicket();
    await resetUserScopedState();
    expect([third.isCurrent(), user.isCurrent(), guard.begin().isCurrent()]).toEqual([false, false, true]);
  });

  it('lets a guard that is not user-scoped survive a user reset', async () => {
    const guard = createRequestGuard({ userScoped: false });
    const ticket = guard.begin();
    await resetUserScopedState();
    expect(ticket.isCurrent()).toBe(true);
  });

  it('keeps one latest ticket per key', () => {
    const guard = createKeyedRequestGuard<string>();
    const a = guard.begin('a');
    const b1 = guard.begin('b');
    const b2 = guard.begin('b');
    expect([a.isCurrent(), b1.isCurrent(), b2.isCurrent()]).toEqual([true, false, true]);
    guard.invalidate('a');
    expect(a.isCurrent()).toBe(false);
  });
});
