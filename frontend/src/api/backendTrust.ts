// The backend verification decides when the backend may be trusted; the UI
// store, the models store and the realtime channel act on it. They sit above
// this layer and register here when they load.

export interface BackendTrustListener {
  /** The host reported a healthy backend on `port`; requests may go out. */
  verified?: (port: number) => void;
  /** The host reported the backend gone; trust is withdrawn. */
  withdrawn?: () => void;
}

const listeners = new Map<string, BackendTrustListener>();
let trustedPort: number | null = null;

/**
 * A later registration under the same name replaces the earlier one. A module
 * that loads after the backend was verified hears of it at once, as it would
 * have had it been loaded before.
 */
export function registerBackendTrustListener(name: string, listener: BackendTrustListener): void {
  listeners.set(name, listener);
  if (trustedPort !== null) listener.verified?.(trustedPort);
}

export function announceBackendVerified(port: number): void {
  trustedPort = port;
  for (const listener of listeners.values()) listener.verified?.(port);
}

export function announceBackendWithdrawn(): void {
  trustedPort = null;
  for (const listener of listeners.values()) listener.withdrawn?.();
}

/** The verification ended (its window closed): nothing is trusted any more, and nobody is told. */
export function forgetBackendTrust(): void {
  trustedPort = null;
}
