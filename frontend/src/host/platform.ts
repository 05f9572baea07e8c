// The desktop host injects one bridge object into every page before any page
// script runs. Its presence is what makes this a desktop page; it is read once.

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZORVI__?: HostBridge;
  }
}

export type PlatformKind = 'desktop' | 'browser';

const bridgeAtLoad: HostBridge | undefined = typeof window !== 'undefined' ? window.__ZORVI__ : undefined;

export const platformKind: PlatformKind = bridgeAtLoad ? 'desktop' : 'browser';

export const isDesktop = platformKind === 'desktop';

/** For the host adapter only; every other module goes through the adapter. */
export function hostBridge(): HostBridge | undefined {
  return bridgeAtLoad;
}
