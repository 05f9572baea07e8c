export const TIMING_CONFIG = {
  WS_HEARTBEAT_MS: 20_000,
  WS_PONG_TIMEOUT_MS: 90_000,
  WS_RESPONSE_TIMEOUT_MS: 90_000,
  WS_RECONNECT_BASE_MS: 1_000,
  WS_RECONNECT_BACKOFF: 1.5,
  WS_RECONNECT_MAX_MS: 8_000,
  TASKS_POLL_MS: 5_000,
} as const;

/** Consecutive failed connections after which chat goes over HTTP. */
export const FALLBACK_AFTER_FAILURES = 3;
const FALLBACK_RETRY_BASE_MS = 5_000;
const FALLBACK_RETRY_MAX_MS = 60_000;
export const FALLBACK_OPEN_GRACE_MS = 1_000;

/** Delay before the next reconnect after `failures` consecutive failures (1 or more). */
export function reconnectDelay(failures: number): number {
  const { WS_RECONNECT_BASE_MS, WS_RECONNECT_BACKOFF, WS_RECONNECT_MAX_MS } = TIMING_CONFIG;
  return Math.min(
    WS_RECONNECT_BASE_MS * WS_RECONNECT_BACKOFF ** Math.max(0, failures - 1),
    WS_RECONNECT_MAX_MS,
  );
}

/** Wait before the n-th (from 0) background reconnection try in fallback mode. */
export function fallbackRetryDelay(n: number): number {
  return Math.min(
    FALLBACK_RETRY_BASE_MS * TIMING_CONFIG.WS_RECONNECT_BACKOFF ** Math.min(n, 10),
    FALLBACK_RETRY_MAX_MS,
  );
}
