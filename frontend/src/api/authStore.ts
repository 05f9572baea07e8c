import { create } from 'zustand';
import { translate } from '../i18n';
import { isDesktop } from '../host/platform';
import { isRecord, removeLocal, writeLocal } from '../util/storage';
import { LOCAL_TOKEN, STORAGE_KEYS, readAccessToken, readRefreshToken } from '../util/storageKeys';
import {
  ApiError,
  apiFetch,
  clearCsrfCache,
  formatApiError,
  getBaseUrl,
  registerAuthCallbacks,
} from './client';
import { createRequestGuard } from './requestGuard';
import { announceSessionEnd } from './sessionEnd';
import { resetUserScopedState } from './userScopedState';

export interface AuthUser {
  id?: string | number;
  username: string;
  display_name: string;
  role: string;
}

interface AuthState {
  user: AuthUser | null;
  token: string | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  isResolved: boolean;
  error: string | null;
  isLocal: boolean;
  login: (username: string, password: string) => Promise<boolean>;
  logout: () => Promise<void>;
  checkAuth: () => Promise<void>;
  clearError: () => void;
}

export const LOCAL_USER: AuthUser = { username: 'admin', display_name: '', role: 'admin' };
export { LOCAL_TOKEN, identity as userIdentity };

// Sign-in, session check and sign-out answer for the session as a whole: only
// the latest of them writes (a slow session check must not bring back the
// user that a sign-in or sign-out replaced). The guard is not user-scoped,
// because these actions are what changes the user.
const sessionRequests = createRequestGuard({ userScoped: false });

function identity(user: AuthUser | null | undefined): string | null {
  if (!user) return null;
  if (user.id !== undefined && user.id !== null && user.id !== '') return String(user.id);
  return user.username ? user.username : null;
}

function toUser(value: unknown): AuthUser | null {
  if (!isRecord(value)) return null;
  return {
    id: typeof value.id === 'string' || typeof value.id === 'number' ? value.id : undefined,
    username: typeof value.username === 'string' ? value.username : '',
    display_name: typeof value.display_name === 'string' ? value.display_name : '',
    role: typeof value.role === 'string' ? value.role : 'user',
  };
}

/** A different person signed in: the previous one's data must not stay visible. */
async function resetOnUserSwitch(previous: AuthUser | null, next: AuthUser | null): Promise<void> {
  const before = identity(previous);
  const after = identity(next);
  if (before !== null && after !== null && before !== after) await resetUserScopedState();
}

function storeTokens(access: string, refresh: unknown): void {
  writeLocal(STORAGE_KEYS.authToken, access);
  if (typeof refresh === 'string' && refresh) writeLocal(STORAGE_KEYS.refreshToken, refresh);
}

function removeTokens(): void {
  removeLocal(STORAGE_KEYS.authToken);
  removeLocal(STORAGE_KEYS.refreshToken);
}

/** Removes the single-sign-on parameters from the address bar. */
function takeSsoQuery(): string | null {
  if (typeof window === 'undefined') return null;
  const params = new URLSearchParams(window.location.search);
  const code = params.get('sso_code');
  if (code !== null || params.has('sso_token')) {
    window.history.replaceState(window.history.state, '', window.location.pathname + window.location.hash);
  }
  return code;
}

export const useAuthStore = create<AuthState>()((set, get) => ({
  user: LOCAL_USER,
  token: LOCAL_TOKEN,
  isAuthenticated: true,
  isLoading: false,
  isResolved: false,
  error: null,
  isLocal: isDesktop,

  async login(username, password) {
    const request = sessionRequests.begin();
    set({ isLoading: true, error: null });
    let response: Response;
    try {
      response = await fetch(getBaseUrl() + '/api/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username, password }),
        credentials: 'include',
      });
    } catch {
      if (request.isCurrent()) set({ error: translate('networkOffline'), isLoading: false });
      return false;
    }
    const body: unknown = await response.json().catch(() => ({}));
    if (!request.isCurrent()) return false;
    if (!response.ok) {
      const error =
        response.status === 429
          ? translate('err_RATE_4002')
          : response.status === 401
            ? translate('err_AUTH_1001')
            : formatApiError(body, response.status);
      set({ error, isLoading: false });
      return false;
    }
    const record = isRecord(body) ? body : {};
    const user = toUser(record.user);
    const accessToken = typeof record.access_token === 'string' ? record.access_token : '';
    await resetOnUserSwitch(get().user, user);
    clearCsrfCache();
    storeTokens(accessToken, record.refresh_token);
    set({ user, token: accessToken, isAuthenticated: true, isResolved: true, isLoading: false, error: null });
    return true;
  },

  async logout() {
    if (isDesktop) return;
    sessionRequests.invalidate();
    const refreshToken = readRefreshToken();
    try {
      await apiFetch('/api/logout', {
        method: 'POST',
        body: JSON.stringify(refreshToken ? { refresh_token: refreshToken } : {}),
      });
    } catch {
      // Signing out locally matters more than telling the backend.
    }
    removeTokens();
    clearCsrfCache();
    await resetUserScopedState();
    announceSessionEnd();
    set({ user: null, token: null, isAuthenticated: false, isResolved: true });
  },

  async checkAuth() {
    const request = sessionRequests.begin();
    const ssoCode = takeSsoQuery();
    if (ssoCode !== null) {
      try {
        const answer = await apiFetch<unknown>('/api/sso/exchange', {
          method: 'POST',
          body: JSON.stringify({ code: ssoCode }),
        });
        if (!request.isCurrent()) return;
        if (isRecord(answer) && typeof answer.access_token === 'string' && answer.access_token) {
          await resetOnUserSwitch(get().user, toUser(answer.user));
          clearCsrfCache();
          storeTokens(answer.access_token, answer.refresh_token);
        }
      } catch {
        // The normal session check below decides.
      }
    }

    const token = readAccessToken();
    if (token) {
      try {
        const user = toUser(await apiFetch<unknown>('/api/user'));
        if (!request.isCurrent()) return;
        set({ user, token, isAuthenticated: true, isLoading: false, isResolved: true });
        return;
      } catch (err) {
        if (!request.isCurrent()) return;
        // Only a backend that answered can say the session is over. A request
        // that never went out (the quick-action window does not verify the
        // backend) or got no answer says nothing about the tokens; dropping them
        // would sign the user out of every window.
        if (err instanceof ApiError) {
          removeTokens();
          clearCsrfCache();
        }
      }
    }
    if (isDesktop) {
      set({
        user: LOCAL_USER,
        token: LOCAL_TOKEN,
        isAuthenticated: true,
        isLoading: false,
        isResolved: true,
      });
    } else {
      set({ user: null, token: null, isAuthenticated: false, isLoading: false, isResolved: true });
    }
  },

  clearError() {
    set({ error: null });
  },
}));

registerAuthCallbacks({
  onTokenRefreshed(accessToken) {
    useAuthStore.setState({ token: accessToken });
  },
  onSessionExpired() {
    if (isDesktop) return;
    sessionRequests.invalidate();
    useAuthStore.setState({ user: null, token: null, isAuthenticated: false, isResolved: true });
    clearCsrfCache();
    void resetUserScopedState();
    announceSessionEnd();
  },
});
