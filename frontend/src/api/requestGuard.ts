// Stale answers. An async store action asks for a ticket before it sends and
// writes its answer only while the ticket is still current: no newer request of
// the same kind has started and no user reset happened since. Every action that
// writes an answer into a store goes through this.

let userGeneration = 0;

/** Bumped by resetUserScopedState: every ticket taken before it turns stale. */
export function bumpUserGeneration(): void {
  userGeneration += 1;
}

export function currentUserGeneration(): number {
  return userGeneration;
}

export interface RequestTicket {
  /** True while this is the latest request of its kind and the user is unchanged. */
  isCurrent(): boolean;
}

export interface RequestGuard {
  /** A new request of this kind; every earlier ticket of the kind turns stale. */
  begin(): RequestTicket;
  /** Turns every outstanding ticket of this kind stale (e.g. a local write wins over a load in flight). */
  invalidate(): void;
}

export interface RequestGuardOptions {
  /**
   * False for requests whose answer belongs to no user (branding, the session
   * itself): only a newer request of the kind makes them stale. Default true.
   */
  userScoped?: boolean;
}

/** One guard per kind of request (per store action, or per action and key). */
export function createRequestGuard(options: RequestGuardOptions = {}): RequestGuard {
  const userScoped = options.userScoped ?? true;
  let latest = 0;
  return {
    begin() {
      const id = ++latest;
      const generation = userGeneration;
      return {
        isCurrent: () => id === latest && (!userScoped || generation === userGeneration),
      };
    },
    invalidate() {
      latest += 1;
    },
  };
}

/** A ticket that only checks the user: for writes that may overlap (e.g. two different items). */
export function userTicket(): RequestTicket {
  const generation = userGeneration;
  return { isCurrent: () => generation === userGeneration };
}

/** Guards keyed by an id (a conversation, a tab): each key has its own "latest". */
export function createKeyedRequestGuard<K>(): { begin(key: K): RequestTicket; invalidate(key: K): void } {
  const guards = new Map<K, RequestGuard>();
  const guardOf = (key: K) => {
    let guard = guards.get(key);
    if (!guard) {
      guard = createRequestGuard();
      guards.set(key, guard);
    }
    return guard;
  };
  return {
    begin: (key) => guardOf(key).begin(),
    invalidate: (key) => guardOf(key).invalidate(),
  };
}
