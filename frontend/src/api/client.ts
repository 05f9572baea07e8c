import { isDesktop } from '../host/platform';
import { readLocal, removeLocal, writeLocal, isRecord } from '../util/storage';
import { ApiError, OfflineError, TimeoutError, UncertainWriteError } from './errors';
import { apiErrorCode, formatApiError } from './formatApiError';

export { ApiError, OfflineError, TimeoutError, UncertainWriteError } from './errors';
export { apiErrorCode, formatApiError } from './formatApiError';

const RETRY_COUNT = 3;
const DEFAULT_TIMEOUT_MS = 15_000;
export const CHAT_TIMEOUT_MS = 120_000;
const UPLOAD_TIMEOUT_MS = 60_000;
const DEFAULT_UPLOAD_RETRIES = 2;
const FALLBACK_PORT = 8080;
const HEALTH_PATH = '/api/health';

const WRITE_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
const IDEMPOTENT_METHODS = new Set(['GET', 'HEAD', 'OPTIONS']);

// ---------------------------------------------------------------------------
// Where the backend is, and whether it may be trusted

/** `backend_port` when it is an integer in 1..65535, else the fallback port. */
export function getBackendPort(): number {
  const raw = readLocal('backend_port');
  const port = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isInteger(port) && port >= 1 && port <= 65_535 ? port : FALLBACK_PORT;
}

/** Read on every call, so a port written by another window applies at once. */
export function getBaseUrl(): string {
  return isDesktop ? `http://127.0.0.1:${getBackendPort()}` : '';
}

let verifiedBaseUrl: string | null = null;

export function setBackendVerifiedReady(ready: boolean): void {
  verifiedBaseUrl = ready ? getBaseUrl() : null;
}

/** In the desktop shell nothing is sent before the shell verified this very base URL. */
export function isBackendReadyForAuth(): boolean {
  if (!isDesktop) return true;
  return verifiedBaseUrl !== null && verifiedBaseUrl === getBaseUrl();
}

function assertReady(): void {
  if (!isBackendReadyForAuth()) throw new OfflineError();
}

// ---------------------------------------------------------------------------
// Identity: tokens, CSRF, callbacks

interface TokenSnapshot {
  access: string | null;
  refresh: string | null;
}

/** `local` stands for "no token" (the desktop's local user). */
function readTokens(): TokenSnapshot {
  const access = readLocal('auth_token');
  return {
    access: access && access !== 'local' ? access : null,
    refresh: readLocal('refresh_token') || null,
  };
}

export interface AuthCallbacks {
  onTokenRefreshed?: (accessToken: string) => void;
  onSessionExpired?: () => void;
}

let authCallbacks: AuthCallbacks = {};

export function registerAuthCallbacks(callbacks: AuthCallbacks): void {
  authCallbacks = callbacks;
}

function readCsrfCookie(): string | null {
  if (typeof document === 'undefined') return null;
  const match = /(?:^|;\s*)csrf_token=([^;]+)/.exec(document.cookie);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}

export function clearCsrfCache(): void {
  if (typeof document !== 'undefined') document.cookie = 'csrf_token=; Max-Age=0; path=/';
}

/** Inside the shell a redirect would leave the loopback backend: make it a network failure. */
function redirectPolicy(): Pick<RequestInit, 'redirect'> {
  return isDesktop ? { redirect: 'error' } : {};
}

/** `signal` lets a request's own time-out end the wait for the cookie too. */
export async function ensureCsrfCookie(signal?: AbortSignal | null): Promise<void> {
  if (readCsrfCookie() !== null) return;
  assertReady();
  try {
    const response = await fetch(getBaseUrl() + HEALTH_PATH, {
      credentials: 'include',
      signal,
      ...redirectPolicy(),
    });
    await response.body?.cancel();
  } catch {
    // The write goes out without the header; the backend's refusal explains it.
  }
}

export async function prepareApiRequest(options: RequestInit = {}): Promise<RequestInit> {
  const method = (options.method ?? 'GET').toUpperCase();
  const isWrite = WRITE_METHODS.has(method);
  if (isWrite) await ensureCsrfCookie(options.signal);
  assertReady();
  const headers = new Headers(options.headers);
  const { access } = readTokens();
  if (access && !headers.has('Authorization')) headers.set('Authorization', `Bearer ${access}`);
  if (isWrite && !headers.has('X-CSRF-Token')) {
    const csrf = readCsrfCookie();
    if (csrf !== null) headers.set('X-CSRF-Token', csrf);
  }
  return { ...options, headers, credentials: 'include', ...redirectPolicy() };
}

// ---------------------------------------------------------------------------
// Expired access tokens

const refreshesInFlight = new Map<string, Promise<boolean>>();

function endSession(): void {
  removeLocal('auth_token');
  removeLocal('refresh_token');
  authCallbacks.onSessionExpired?.();
}

/**
 * Decides what a 401 means, given the tokens the request was sent with.
 * Answers true when the request should be repeated now.
 */
async function handleUnauthorized(sent: TokenSnapshot, retryAllowed: boolean): Promise<boolean> {
  assertReady();
  const now = readTokens();
  // Another sign-in happened meanwhile: this 401 belongs to the old session.
  if (now.refresh !== sent.refresh) return false;
  // Another request already refreshed: repeat with the new token.
  if (now.access !== sent.access) return retryAllowed && now.access !== null && now.refresh !== null;
  if (now.access === null && now.refresh === null) return false;
  if (!retryAllowed || now.refresh === null) {
    endSession();
    return false;
  }
  return refreshShared(now.refresh);
}

/** One refresh per refresh token, however many requests got a 401 meanwhile. */
function refreshShared(refreshToken: string): Promise<boolean> {
  let pending = refreshesInFlight.get(refreshToken);
  if (!pending) {
    pending = refreshOnce(refreshToken).finally(() => refreshesInFlight.delete(refreshToken));
    refreshesInFlight.set(refreshToken, pending);
  }
  return pending;
}

async function refreshOnce(refreshToken: string): Promise<boolean> {
  let accessToken: string | null = null;
  try {
    const response = await fetch(getBaseUrl() + '/api/refresh', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: refreshToken }),
      credentials: 'include',
      ...redirectPolicy(),
    });
    if (response.ok) {
      const body: unknown = await response.json().catch(() => null);
      if (isRecord(body) && typeof body.access_token === 'string' && body.access_token !== '') {
        accessToken = body.access_token;
      }
    } else {
      await response.body?.cancel();
    }
  } catch {
    // Counts as a failed refresh below.
  }
  // Another tab signed in (or out) while this refresh ran: its tokens win.
  if (readLocal('refresh_token') !== refreshToken) return false;
  if (accessToken === null) {
    endSession();
    return false;
  }
  writeLocal('auth_token', accessToken);
  authCallbacks.onTokenRefreshed?.(accessToken);
  return true;
}

// ---------------------------------------------------------------------------
// Requests

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Whole seconds of `Retry-After` in ms, else the linear back-off. */
function retryDelay(response: Response, attempt: number): number {
  const header = response.headers.get('Retry-After');
  const seconds = header === null ? NaN : Number.parseInt(header, 10);
  return Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : 1000 * (attempt + 1);
}

async function errorFromResponse(response: Response): Promise<ApiError> {
  const body: unknown = await response.json().catch(() => ({}));
  return new ApiError(formatApiError(body, response.status), response.status, apiErrorCode(body));
}

function isKnownError(err: unknown): boolean {
  return (
    err instanceof ApiError ||
    err instanceof OfflineError ||
    err instanceof TimeoutError ||
    err instanceof UncertainWriteError
  );
}

function isAbort(err: unknown): boolean {
  return err instanceof Error && err.name === 'AbortError';
}

/** fetch rejects with a TypeError when no answer arrived at all. */
function isNetworkFailure(err: unknown): boolean {
  return err instanceof TypeError;
}

interface Attempt {
  controller: AbortController;
  disarm: () => void;
}

function armAttempt(timeoutMs: number, callerSignal?: AbortSignal | null): Attempt {
  const controller = new AbortController();
  const onCallerAbort = () => controller.abort();
  if (callerSignal?.aborted) controller.abort();
  else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  return {
    controller,
    disarm: () => {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', onCallerAbort);
    },
  };
}

const NETWORK_FAILURE = Symbol('network failure');

/**
 * One attempt of a request: prepared (tokens, CSRF), sent within its time-out,
 * with the tokens it carried. A time-out becomes `TimeoutError`; a connection
 * that gave no answer at all is reported as `NETWORK_FAILURE` for the caller
 * to retry or not.
 */
async function sendOnce(
  path: string,
  init: RequestInit,
  timeoutMs: number,
  callerSignal?: AbortSignal | null,
): Promise<{ sent: TokenSnapshot; response: Response } | typeof NETWORK_FAILURE> {
  const { controller, disarm } = armAttempt(timeoutMs, callerSignal);
  try {
    const prepared = await prepareApiRequest({ ...init, signal: controller.signal });
    const sent = readTokens();
    const response = await fetch(getBaseUrl() + path, prepared);
    return { sent, response };
  } catch (err) {
    if (isKnownError(err)) throw err;
    if (isAbort(err)) throw new TimeoutError();
    if (isNetworkFailure(err)) return NETWORK_FAILURE;
    throw err;
  } finally {
    disarm();
  }
}

/**
 * Sends a request to the backend. GET, HEAD and OPTIONS are retried on
 * network failures; a write whose connection drops is never repeated,
 * because the backend may already have done it.
 */
export async function apiFetch<T = unknown>(
  path: string,
  options: RequestInit = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase();
  const idempotent = IDEMPOTENT_METHODS.has(method);

  for (let attempt = 0; attempt <= RETRY_COUNT; attempt++) {
    const headers = new Headers({ 'Content-Type': 'application/json' });
    new Headers(options.headers).forEach((value, name) => headers.set(name, value));
    const outcome = await sendOnce(path, { ...options, method, headers }, timeoutMs, options.signal);
    if (outcome === NETWORK_FAILURE) {
      if (!idempotent) throw new UncertainWriteError();
      if (attempt === RETRY_COUNT) throw new OfflineError();
      await sleep(1000 * (attempt + 1));
      continue;
    }

    const { sent, response } = outcome;
    const { status } = response;
    if (status === 401) {
      if (await handleUnauthorized(sent, attempt < RETRY_COUNT)) {
        await response.body?.cancel();
        continue;
      }
      throw await errorFromResponse(response);
    }
    const retryable = status === 429 || (idempotent && (status === 502 || status === 503 || status === 504));
    if (retryable && attempt < RETRY_COUNT) {
      await response.body?.cancel();
      await sleep(retryDelay(response, attempt));
      continue;
    }
    if (!response.ok) throw await errorFromResponse(response);
    if (status === 204) return undefined as T;
    return (await response.json()) as T;
  }
  // Every path of the last attempt returns or throws.
  throw new OfflineError();
}

/** POSTs a multipart form; never repeated after a network failure. */
export async function apiUpload<T = unknown>(
  path: string,
  form: FormData,
  retries: number = DEFAULT_UPLOAD_RETRIES,
): Promise<T> {
  for (let attempt = 0; attempt <= retries; attempt++) {
    const outcome = await sendOnce(path, { method: 'POST', body: form }, UPLOAD_TIMEOUT_MS);
    if (outcome === NETWORK_FAILURE) throw new UncertainWriteError();
    const { sent, response } = outcome;
    if (response.status === 401) {
      if (await handleUnauthorized(sent, attempt < retries)) {
        await response.body?.cancel();
        continue;
      }
      throw await errorFromResponse(response);
    }
    if (response.status === 429 && attempt < retries) {
      await response.body?.cancel();
      await sleep(retryDelay(response, attempt));
      continue;
    }
    if (!response.ok) throw await errorFromResponse(response);
    return (await response.json()) as T;
  }
  throw new OfflineError();
}
