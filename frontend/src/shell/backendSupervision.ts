import { create } from 'zustand';
import type { BackendVerification } from '../api/backendVerification';
import { hostAdapter } from '../host/hostAdapter';
import { translate } from '../i18n';

/** How many times the host restarts a backend that keeps ending before it gives up. */
export const AUTOMATIC_RESTARTS = 3;
/** After a restart the user asked for: how often and how long the host is asked whether it is up. */
export const RESTART_CHECK_INTERVAL_MS = 1_000;
export const RESTART_CHECK_LIMIT = 60;

/**
 * What the host's supervision of the backend is doing, as the main window
 * shows it: `restarting` while the host restarts a backend that ended by
 * itself, `crashed` once it gave up, `restartRequested` while a restart the
 * user asked for has not yet been answered by a healthy backend.
 */
export type SupervisionPhase = 'running' | 'restarting' | 'crashed' | 'restartRequested';

interface SupervisionState {
  phase: SupervisionPhase;
  /** The automatic restart under way (1 to 3). */
  attempt: number;
  /** Why the restart the user asked for failed. */
  error: string | null;
}

export const useBackendSupervisionStore = create<SupervisionState>(() => ({
  phase: 'running',
  attempt: 0,
  error: null,
}));

let verification: BackendVerification | null = null;
let restartRun = 0;

/** The main window's backend verification, which the banner's actions ask to check again. */
export function setActiveVerification(active: BackendVerification | null): void {
  verification = active;
}

/** Asks the host about the backend now; true when it is healthy and trusted again. */
export async function recheckBackend(): Promise<boolean> {
  const accepted = (await verification?.recheck()) ?? false;
  if (accepted) {
    restartRun += 1;
    useBackendSupervisionStore.setState({ phase: 'running', attempt: 0, error: null });
  }
  return accepted;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The host's restart command; then the host is asked every second until the backend answers. */
export async function restartBackend(): Promise<void> {
  const run = ++restartRun;
  useBackendSupervisionStore.setState({ phase: 'restartRequested', error: null });
  try {
    await hostAdapter.restartBackend();
  } catch (err) {
    if (run === restartRun) useBackendSupervisionStore.setState({ phase: 'crashed', error: errorText(err) });
    return;
  }
  for (let i = 0; i < RESTART_CHECK_LIMIT && run === restartRun; i += 1) {
    if (await recheckBackend()) return;
    await new Promise((resolve) => setTimeout(resolve, RESTART_CHECK_INTERVAL_MS));
  }
}

/** The host's supervision events, for the main window. Resolves to the function that stops listening. */
export function listenToSupervision(): () => void {
  const set = useBackendSupervisionStore.setState;
  const pending = [
    hostAdapter.onEvent('backend-restarting', (payload) => {
      restartRun += 1;
      set({ phase: 'restarting', attempt: typeof payload === 'number' ? payload : 0, error: null });
    }),
    hostAdapter.onEvent('backend-crashed', () => {
      restartRun += 1;
      set({ phase: 'crashed', error: null });
      hostAdapter
        .sendNotification(translate('backendCrashed'), translate('backendCrashedHint'))
        .catch((err: unknown) => console.warn('[shell] notification failed', err));
    }),
    hostAdapter.onEvent('backend-status', (payload) => {
      if (payload === 'connected') set({ phase: 'running', attempt: 0, error: null });
    }),
  ];
  return () => {
    for (const p of pending) void p.then((stop) => stop()).catch(() => undefined);
  };
}
