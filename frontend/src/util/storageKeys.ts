import { readLocal } from './storage';

// Every localStorage / sessionStorage key that the interface's foundation reads
// or writes, in one place, with the rules for reading the shared ones.

export const STORAGE_KEYS = {
  backendPort: 'backend_port',
  authToken: 'auth_token',
  refreshToken: 'refresh_token',
  chatDraft: 'chat_draft',
  workstationTabs: 'workstation-tabs',
  workstationLayout: 'workstation-layout',
  selectedModel: 'selectedModel',
  chatSettings: 'chat-settings',
  uiLayout: 'ui_layout',
  theme: 'theme',
} as const;

/** The stored access token of the desktop's local user: it stands for "no token". */
export const LOCAL_TOKEN = 'local';

/** Port used when `backend_port` is missing or not a usable port. */
export const FALLBACK_PORT = 8080;

/** The stored access token, or null when there is none (absent, empty or `local`). */
export function readAccessToken(): string | null {
  const token = readLocal(STORAGE_KEYS.authToken);
  return token && token !== LOCAL_TOKEN ? token : null;
}

export function readRefreshToken(): string | null {
  return readLocal(STORAGE_KEYS.refreshToken) || null;
}

/** `backend_port` when it is an integer in 1..65535, else the fallback port. */
export function readBackendPort(): number {
  const raw = readLocal(STORAGE_KEYS.backendPort);
  const port = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isInteger(port) && port >= 1 && port <= 65_535 ? port : FALLBACK_PORT;
}
