import { describe, expect, it } from 'vitest';
import {
  addActions,
  formatParams,
  pendingFromAnswer,
  riskOf,
  secondsLeft,
  toPendingAction,
} from './desktopActions';

describe('desktop action rules', () => {
  it.each([
    ['mouse_click', 'high'],
    ['hotkey', 'high'],
    ['type_text', 'high'],
    ['mouse_move', 'medium'],
    ['maximize_window', 'medium'],
    ['get_screen_size', 'low'],
    ['list_windows', 'low'],
    // Unknown actions may drive the mouse or keyboard: high, not medium.
    ['run_macro', 'high'],
    ['', 'high'],
  ])('%s is %s risk', (action, risk) => {
    expect(riskOf(action)).toBe(risk);
  });

  it('lists parameters as name: JSON, comma separated', () => {
    expect(formatParams({ x: 10, text: 'a "b"', keys: ['ctrl', 'c'], nothing: null })).toBe(
      'x: 10, text: "a \\"b\\"", keys: ["ctrl","c"], nothing: null',
    );
    expect(formatParams({})).toBe('');
  });

  it.each([
    [100, 90_000, 10],
    [100, 99_001, 1],
    [100, 100_000, 0],
    [100, 130_000, 0],
  ])('expiry %i s at %i ms leaves %i s', (expires, now, left) => {
    expect(secondsLeft(expires, now)).toBe(left);
  });

  it('reads an action from the message itself or from its data, and refuses incomplete ones', () => {
    const action = { id: 'a1', action: 'mouse_click', params: { x: 1 }, expires_at: 5 };
    expect(toPendingAction(action)).toEqual(action);
    expect(toPendingAction({ type: 'desktop-action-pending', data: action })).toEqual(action);
    expect(toPendingAction({ id: 7, action: 'hotkey', expires_at: 5 })).toEqual({
      id: '7',
      action: 'hotkey',
      params: {},
      expires_at: 5,
    });
    expect(toPendingAction({ id: 'a', action: 'hotkey' })).toBeNull();
    expect(toPendingAction({ action: 'hotkey', expires_at: 1 })).toBeNull();
    expect(toPendingAction('a1')).toBeNull();
  });

  it('ignores duplicates by id, from the list answer and from later announcements', () => {
    const a = { id: 'a', action: 'mouse_move', params: {}, expires_at: 1 };
    const b = { id: 'b', action: 'hotkey', params: {}, expires_at: 2 };
    expect(pendingFromAnswer({ actions: [a, a, { junk: true }] })).toEqual([a]);
    expect(pendingFromAnswer([b])).toEqual([b]);
    expect(pendingFromAnswer({ pending: [a] })).toEqual([a]);
    expect(pendingFromAnswer(null)).toEqual([]);
    expect(addActions([a], [a, b, null])).toEqual([a, b]);
  });
});
