import { hostInvoke, hostListen } from '../host/hostAdapter';
import { isRecord, writeLocal } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';
import { announceBackendVerified, announceBackendWithdrawn, forgetBackendTrust } from './backendTrust';
import { setBackendVerifiedReady } from './client';
import { setDesktopToken } from './desktopToken';

export const VERIFICATION_ATTEMPTS = 60;
export const VERIFICATION_INTERVAL_MS = 2_000;

export interface VerificationCallbacks {
  /** A check accepted the host's answer; requests may go out. */
  onVerified?: (port: number) => void;
  /** Every attempt before the first acceptance failed. */
  onExhausted?: () => void;
}

export interface BackendVerification {
  /** Starts the attempts again (the failure screen's retry). */
  retry: () => void;
  /** Asks the host once more now (the banner's retry); true when the backend was accepted. */
  recheck: () => Promise<boolean>;
  dispose: () => void;
}

function acceptedPort(status: unknown): number | null {
  if (!isRecord(status) || status.healthy !== true) return null;
  const { port } = status;
  return typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65_535 ? port : null;
}

/**
 * Desktop shell only: asks the host for the backend's status until it reports
 * a healthy backend, then lets requests go to its port. The host's
 * `backend-ready` / `backend-status` events re-check or withdraw that trust.
 */
export function startBackendVerification(callbacks: VerificationCallbacks = {}): BackendVerification {
  let generation = 0;
  let everAccepted = false;
  let disposed = false;
  let loopRun = 0;
  let loopTimer: ReturnType<typeof setTimeout> | null = null;
  const unlisteners: Array<() => void> = [];

  async function check(): Promise<boolean> {
    const started = generation;
    let status: unknown;
    try {
      status = await hostInvoke('get_backend_status');
    } catch {
      return false;
    }
    if (disposed || started !== generation) return false;
    const port = acceptedPort(status);
    if (port === null) return false;
    generation += 1;
    everAccepted = true;
    writeLocal(STORAGE_KEYS.backendPort, String(port));
    setDesktopToken(port, isRecord(status) ? status.desktop_token : null);
    setBackendVerifiedReady(true);
    // The UI store marks the connection, the models store loads, the realtime channel connects.
    announceBackendVerified(port);
    callbacks.onVerified?.(port);
    return true;
  }

  function runLoop(): void {
    const run = ++loopRun;
    if (loopTimer !== null) clearTimeout(loopTimer);
    let attempt = 0;
    const step = async () => {
      loopTimer = null;
      if (disposed || run !== loopRun || everAccepted) return;
      attempt += 1;
      if (await check()) return;
      if (disposed || run !== loopRun || everAccepted) return;
      if (attempt >= VERIFICATION_ATTEMPTS) {
        callbacks.onExhausted?.();
        return;
      }
      loopTimer = setTimeout(() => void step(), VERIFICATION_INTERVAL_MS);
    };
    void step();
  }

  function onStatus(status: unknown): void {
    if (disposed) return;
    if (status === 'connected') {
      void check();
    } else if (status === 'disconnected') {
      generation += 1;
      setBackendVerifiedReady(false);
      setDesktopToken(0, null);
      announceBackendWithdrawn();
    }
  }

  const subscribe = (event: string, handler: (payload: unknown) => void) => {
    hostListen(event, handler)
      .then((unlisten) => {
        if (disposed) unlisten();
        else unlisteners.push(unlisten);
      })
      .catch((err: unknown) => console.error(`[backend] cannot listen to ${event}`, err));
  };
  subscribe('backend-ready', (payload) => onStatus(isRecord(payload) ? payload.status : undefined));
  subscribe('backend-status', onStatus);
  runLoop();

  return {
    retry() {
      if (disposed) return;
      everAccepted = false;
      runLoop();
    },
    recheck() {
      return disposed ? Promise.resolve(false) : check();
    },
    dispose() {
      disposed = true;
      loopRun += 1;
      if (loopTimer !== null) clearTimeout(loopTimer);
      setBackendVerifiedReady(false);
      setDesktopToken(0, null);
      forgetBackendTrust();
      for (const unlisten of unlisteners.splice(0)) unlisten();
    },
  };
}

/**
 * The quick-action window only learns the port from the host; it does not
 * verify it (it reaches the backend through the realtime channel only). The
 * host's token for its socket comes with a healthy status of that port.
 */
export async function copyBackendPortFromHost(): Promise<void> {
  try {
    const port = await hostInvoke<unknown>('get_backend_port');
    if (typeof port === 'number' && Number.isInteger(port))
      writeLocal(STORAGE_KEYS.backendPort, String(port));
  } catch {
    // The stored port (or the fallback) stays.
  }
  try {
    const status = await hostInvoke<unknown>('get_backend_status');
    const port = acceptedPort(status);
    setDesktopToken(port ?? 0, port !== null && isRecord(status) ? status.desktop_token : null);
  } catch {
    // Without the token the socket is not signed in.
  }
}
