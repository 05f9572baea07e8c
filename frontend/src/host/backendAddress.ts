import { readBackendPort } from '../util/storageKeys';
import { isDesktop } from './platform';

/**
 * Where the backend answers. In the desktop app it is the loopback port the
 * host announced (read on every call, so a port written by another window
 * applies at once); in a browser the page's own origin served the interface.
 */
export function getBaseUrl(): string {
  return isDesktop ? `http://127.0.0.1:${readBackendPort()}` : '';
}
