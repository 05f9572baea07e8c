import { removeLocal, removeSession } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';
import { bumpUserGeneration } from './requestGuard';

// A store that holds one user's data empties itself when the user changes.
// Stores register here when their module loads, so this module never has to
// import the layers above. A store that persists its state may not have been
// loaded yet: its stored key is removed below, so that it starts empty when
// it loads.

type Reset = () => void | Promise<void>;

const registered = new Map<string, Reset>();

/** Called by a user-scoped store's module when it loads; a later call replaces the earlier. */
export function registerUserScopedStore(name: string, reset: Reset): void {
  registered.set(name, reset);
}

function removeUserScopedStorage(): void {
  removeSession(STORAGE_KEYS.chatDraft);
  removeLocal(STORAGE_KEYS.chatSettings);
  removeLocal(STORAGE_KEYS.workstationTabs);
  removeLocal(STORAGE_KEYS.workstationLayout);
}

export async function resetUserScopedState(): Promise<void> {
  // Answers to requests sent for the previous user must not land after this point.
  bumpUserGeneration();
  removeUserScopedStorage();
  const results = await Promise.allSettled(
    [...registered.values()].map((reset) => Promise.resolve().then(reset)),
  );
  for (const result of results) {
    if (result.status === 'rejected') console.error('[session] a store could not be reset', result.reason);
  }
  // A store may have written its key again while it was being reset.
  removeUserScopedStorage();
}
