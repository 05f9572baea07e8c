// Desktop actions that the backend's desktop control holds until an
// administrator confirms them: their risk, parameters and remaining time.

import { isRecord } from '../util/storage';

export interface PendingDesktopAction {
  id: string;
  action: string;
  params: Record<string, unknown>;
  /** Seconds since the epoch. */
  expires_at: number;
}

export type RiskLevel = 'high' | 'medium' | 'low';

const HIGH_RISK = new Set(['mouse_click', 'mouse_drag', 'type_text', 'press_key', 'hotkey']);
const MEDIUM_RISK = new Set([
  'mouse_move',
  'mouse_scroll',
  'focus_window',
  'resize_window',
  'minimize_window',
  'maximize_window',
]);
const LOW_RISK = new Set(['list_windows', 'get_mouse_position', 'get_screen_size']);

/**
 * An action this interface does not know may drive the mouse or the keyboard,
 * so it is shown with the highest risk, never as a harmless one.
 */
export function riskOf(action: string): RiskLevel {
  if (LOW_RISK.has(action)) return 'low';
  if (MEDIUM_RISK.has(action)) return 'medium';
  if (HIGH_RISK.has(action)) return 'high';
  return 'high';
}

/** `name: value-as-JSON`, separated by commas. */
export function formatParams(params: Record<string, unknown>): string {
  return Object.entries(params)
    .map(([name, value]) => `${name}: ${JSON.stringify(value) ?? 'undefined'}`)
    .join(', ');
}

/** Whole seconds left until `expiresAt` (seconds since the epoch), never below 0. */
export function secondsLeft(expiresAt: number, nowMs: number): number {
  return Math.max(0, Math.ceil(expiresAt - nowMs / 1000));
}

/** An action as the pending list or the realtime message carries it (the action itself or under `data`). */
export function toPendingAction(raw: unknown): PendingDesktopAction | null {
  const candidate = isRecord(raw) && isRecord(raw.data) && !('id' in raw && 'action' in raw) ? raw.data : raw;
  if (!isRecord(candidate)) return null;
  const { id, action, params, expires_at: expiresAt } = candidate;
  if ((typeof id !== 'string' && typeof id !== 'number') || String(id) === '') return null;
  if (typeof action !== 'string' || !action) return null;
  if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt)) return null;
  return { id: String(id), action, params: isRecord(params) ? params : {}, expires_at: expiresAt };
}

/** The answer of GET /api/desktop/control/pending: a list, or a list under `actions` or `pending`. */
export function pendingFromAnswer(answer: unknown): PendingDesktopAction[] {
  const list = Array.isArray(answer)
    ? answer
    : isRecord(answer) && Array.isArray(answer.actions)
      ? answer.actions
      : isRecord(answer) && Array.isArray(answer.pending)
        ? answer.pending
        : [];
  return addActions([], list.map(toPendingAction));
}

/** Appends the actions whose id is not yet listed. */
export function addActions(
  list: readonly PendingDesktopAction[],
  incoming: ReadonlyArray<PendingDesktopAction | null>,
): PendingDesktopAction[] {
  const out = [...list];
  const ids = new Set(out.map((a) => a.id));
  for (const action of incoming) {
    if (action && !ids.has(action.id)) {
      ids.add(action.id);
      out.push(action);
    }
  }
  return out;
}
