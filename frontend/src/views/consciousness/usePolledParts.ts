import { useCallback, useEffect, useRef, useState } from 'react';
import { createRequestGuard } from '../../api/requestGuard';

// The sub-views' load cycle: every part requested in parallel, now and every
// 10 s while mounted; each part that succeeds replaces what was shown, one
// that fails keeps it (or clears it, when asked); the error is the first
// failure's message only when every part failed.

export const SUB_VIEW_POLL_MS = 10_000;

export type Loaders<T> = { [K in keyof T]: () => Promise<T[K]> };
export type Parts<T> = { [K in keyof T]: T[K] | undefined };

export interface PolledParts<T> {
  data: Parts<T>;
  loading: boolean;
  error: string | null;
  reload: () => Promise<void>;
  /** An action's failure: stored as the error, visible only on the full-page panel. */
  setError: (message: string | null) => void;
}

export function usePolledParts<T extends Record<string, unknown>>(
  loaders: Loaders<T>,
  failedText: string,
  options: { clearOnFailure?: boolean; intervalMs?: number } = {},
): PolledParts<T> {
  const [data, setData] = useState<Parts<T>>({} as Parts<T>);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef({ loaders, failedText, clearOnFailure: options.clearOnFailure ?? false });
  const [guard] = useState(() => createRequestGuard());
  useEffect(() => {
    latest.current = { loaders, failedText, clearOnFailure: options.clearOnFailure ?? false };
  });

  const reload = useCallback(async () => {
    const ticket = guard.begin();
    const { loaders: current, failedText: failed, clearOnFailure } = latest.current;
    const keys = Object.keys(current) as Array<keyof T>;
    const results = await Promise.allSettled(keys.map((key) => current[key]()));
    if (!ticket.isCurrent()) return;
    setData((before) => {
      const next = { ...before };
      results.forEach((result, i) => {
        const key = keys[i]!;
        if (result.status === 'fulfilled') next[key] = result.value as T[typeof key];
        else if (clearOnFailure) next[key] = undefined;
      });
      return next;
    });
    const failures = results.filter((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failures.length === results.length && results.length > 0) {
      const reason: unknown = failures[0]!.reason;
      setError(reason instanceof Error && reason.message ? reason.message : failed);
    } else {
      setError(null);
    }
    setLoading(false);
  }, [guard]);

  const intervalMs = options.intervalMs ?? SUB_VIEW_POLL_MS;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let stopped = false;
    const tick = async () => {
      if (document.visibilityState !== 'hidden') await reload();
      if (!stopped) timer = setTimeout(() => void tick(), intervalMs);
    };
    void tick();
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      guard.invalidate(); // an answer arriving after unmount is dropped
    };
  }, [reload, guard, intervalMs]);

  return { data, loading, error, reload, setError };
}
