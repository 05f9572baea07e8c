// Signing out, or a session the backend ended, closes what belongs to the
// session: the realtime channel, for one. Those modules sit above the session
// and register here when they load.

type SessionEndListener = () => void;

const listeners = new Map<string, SessionEndListener>();

/** A later registration under the same name replaces the earlier one. */
export function registerSessionEndListener(name: string, listener: SessionEndListener): void {
  listeners.set(name, listener);
}

/** Tells every registered module that the session is over; one that fails does not stop the rest. */
export function announceSessionEnd(): void {
  for (const listener of listeners.values()) {
    try {
      listener();
    } catch (err) {
      console.error('[session] a module could not close its session', err);
    }
  }
}
