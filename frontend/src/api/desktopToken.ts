import { readBackendPort } from '../util/storageKeys';

// The desktop's proof that a request comes from the host's own pages: the
// token the host started the backend with, handed to the page with the
// backend's status. It lives in this window's memory only, never in storage,
// and goes only to the port it was handed out for.

export const DESKTOP_TOKEN_HEADER = 'X-Zorvi-Desktop-Token';

let held: { port: number; token: string } | null = null;

/** Keeps `token` for the backend on `port`; null (or an empty text) forgets it. */
export function setDesktopToken(port: number, token: unknown): void {
  held = typeof token === 'string' && token !== '' ? { port, token } : null;
}

/** The token, when the backend now in use is the one it was handed out for. */
export function readDesktopToken(): string | null {
  return held !== null && held.port === readBackendPort() ? held.token : null;
}
