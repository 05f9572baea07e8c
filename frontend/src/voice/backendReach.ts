// The quick-action window does not run the main window's backend
// verification, yet server recognition needs HTTP. Before its first request
// it asks the host once, with the same acceptance rule as the main window.

import { isBackendReadyForAuth, setBackendVerifiedReady } from '../api/client';
import { hostInvoke, isDesktop } from '../host/hostAdapter';
import { isRecord, writeLocal } from '../util/storage';

/** Answers whether requests may go out now. */
export async function ensureBackendReachable(): Promise<boolean> {
  if (!isDesktop || isBackendReadyForAuth()) return true;
  let status: unknown;
  try {
    status = await hostInvoke('get_backend_status');
  } catch {
    return false;
  }
  if (!isRecord(status) || status.healthy !== true) return false;
  const { port } = status;
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65_535) return false;
  writeLocal('backend_port', String(port));
  setBackendVerifiedReady(true);
  return true;
}
