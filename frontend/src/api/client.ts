import { getBaseUrl } from '../host/backendAddress';
import { registerBackendRequest } from '../host/hostAdapter';
import { isDesktop } from '../host/platform';
import { removeLocal, writeLocal, isRecord } from '../util/storage';
import { STORAGE_KEYS, readAccessToken, readBackendPort, readRefreshToken } from '../util/storageKeys';
import { DESKTOP_TOKEN_HEADER, readDesktopToken } from './desktopToken';
import { ApiError, OfflineError, TimeoutError, UncertainWriteError } from './errors';
import { apiErrorCode, formatApiError } from './formatApiError';

export { ApiError, OfflineError, TimeoutError, UncertainWriteError } from './errors';
export { apiErrorCode, formatApiError } from './formatApiError';
export { getBaseUrl } from '../host/backendAddress';

const RETRY_COUNT = 3;
const DEFAULT_TIMEOUT_MS = 15_000;
export const CHAT_TIMEOUT_MS = 120_000;
const UPLOAD_TIMEOUT_MS = 60_000;
const DEFAULT_UPLOAD_RETRIES = 2;
const HEALTH_PATH = '/api/health';
/** A refresh that has not answered by then fails its waiting requests, keeping the tokens. */
export const REFRESH_TIMEOUT_MS = 15_000;

const WRITE_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
const IDEMPOTENT_METHODS = new Set(['GET', 'HEAD', 'OPTIONS']);

// ---------------------------------------------------------------------------
// Where the backend is, and whether it may be trusted

/** `backend_port` when it is an integer in 1..65535, else the fallback port. */
export const getBackendPort = readBackendPort;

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

function readTokens(): TokenSnapshot {
  return { access: readAccessToken(), refresh: readRefreshToken() };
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
  // Without a signed-in token, the desktop's pages are the local administrator by the host's token.
  const desktopToken = isDesktop && !access ? readDesktopToken() : null;
  if (desktopToken !== null && !headers.has(DESKTOP_TOKEN_HEADER))
    headers.set(DESKTOP_TOKEN_HEADER, desktopToken);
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
  removeLocal(STORAGE_KEYS.authToken);
  removeLocal(STORAGE_KEYS.refreshToken);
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

/**
 * Rejects with `TimeoutError` when the backend does not answer within
 * REFRESH_TIMEOUT_MS: a slow backend says nothing about the session, so the
 * tokens stay and the user stays signed in.
 */
async function refreshOnce(refreshToken: string): Promise<boolean> {
  let accessToken: string | null = null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REFRESH_TIMEOUT_MS);
  try {
    const response = await fetch(getBaseUrl() + '/api/refresh', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: refreshToken }),
      credentials: 'include',
      signal: controller.signal,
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
  } finally {
    clearTimeout(timer);
  }
  if (controller.signal.aborted) throw new TimeoutError();
  // Another tab signed in (or out) while this refresh ran: its tokens win.
  if (readRefreshToken() !== refreshToken) return false;
  if (accessToken === null) {
    endSession();
    return false;
  }
  writeLocal(STORAGE_KEYS.authToken, accessToken);
  authCallbacks.onTokenRefreshed?.(accessToken);
  return true;
}

// ---------------------------------------------------------------------------
// Requests

/**
 * Settles like `promise`, but rejects with `TimeoutError` as soon as `signal`
 * aborts: a caller that gave up is told at once, whatever the request waits for.
 */
function untilAborted<T>(promise: Promise<T>, signal?: AbortSignal | null): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(new TimeoutError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new TimeoutError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (err: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(err);
      },
    );
  });
}

/** Waits `ms`; an abort of `signal` ends the wait at once with `TimeoutError`. */
function sleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new TimeoutError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(new TimeoutError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** Whole seconds of `Retry-After` in ms, else the linear back-off. */
function retryDelay(response: Response, attempt: number): number {
  const header = response.headers.get('Retry-After');
  const seconds = header === null ? NaN : Number.parseInt(header, 10);
  return Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : 1000 * (attempt + 1);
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

/**
 * One attempt's abort controller: aborted by its time-out until the answer's
 * head arrives, and by the caller's signal until the attempt is released (so
 * a caller that gives up while the body is read is told too).
 */
interface Attempt {
  signal: AbortSignal;
  disarmTimeout: () => void;
  release: () => void;
}

function armAttempt(timeoutMs: number, callerSignal?: AbortSignal | null): Attempt {
  const controller = new AbortController();
  const onCallerAbort = () => controller.abort();
  if (callerSignal?.aborted) controller.abort();
  else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  return {
    signal: controller.signal,
    disarmTimeout: () => clearTimeout(timer),
    release: () => {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', onCallerAbort);
    },
  };
}

/** Reads a body within the attempt: an abort of the attempt is the caller's `TimeoutError`. */
async function readWithin<T>(attempt: Attempt, read: () => Promise<T>): Promise<T> {
  try {
    const value = await read();
    if (attempt.signal.aborted) throw new TimeoutError();
    return value;
  } catch (err) {
    if (attempt.signal.aborted || isAbort(err)) throw new TimeoutError();
    throw err;
  }
}

function errorFromResponse(attempt: Attempt, response: Response): Promise<ApiError> {
  return readWithin(attempt, async () => {
    const body: unknown = await response.json().catch(() => ({}));
    return new ApiError(formatApiError(body, response.status), response.status, apiErrorCode(body));
  });
}

/**
 * Throws, before anything is sent, the error of a request that cannot be made
 * at all (a GET with a body, a malformed header): that is the caller's
 * mistake, not a network failure to retry or report as offline. A stream body
 * is not checked, because building a request from it would consume it.
 */
function assertBuildable(url: string, init: RequestInit): void {
  if (typeof ReadableStream !== 'undefined' && init.body instanceof ReadableStream) return;
  const base = typeof window !== 'undefined' ? window.location.href : undefined;
  new Request(new URL(url, base), { ...init, signal: undefined });
}

const NETWORK_FAILURE = Symbol('network failure');

/**
 * Sends one attempt: prepared (tokens, CSRF), checked, then sent, with the
 * tokens it carried. An abort becomes `TimeoutError`; a connection that gave
 * no answer at all is reported as `NETWORK_FAILURE` for the caller to retry
 * or not.
 */
async function sendOnce(
  path: string,
  init: RequestInit,
  attempt: Attempt,
): Promise<{ sent: TokenSnapshot; response: Response } | typeof NETWORK_FAILURE> {
  const url = getBaseUrl() + path;
  let prepared: RequestInit;
  let sent: TokenSnapshot;
  try {
    prepared = await prepareApiRequest({ ...init, signal: attempt.signal });
    sent = readTokens();
    assertBuildable(url, prepared);
  } catch (err) {
    attempt.disarmTimeout();
    if (!isKnownError(err) && isAbort(err)) throw new TimeoutError();
    throw err;
  }
  try {
    const response = await fetch(url, prepared);
    return { sent, response };
  } catch (err) {
    if (isKnownError(err)) throw err;
    if (attempt.signal.aborted || isAbort(err)) throw new TimeoutError();
    // The request was valid, so a TypeError here means no answer arrived.
    if (err instanceof TypeError) return NETWORK_FAILURE;
    throw err;
  } finally {
    attempt.disarmTimeout();
  }
}

/**
 * Sends a request to the backend. GET, HEAD and OPTIONS are retried on
 * network failures; a write whose connection drops is never repeated,
 * because the backend may already have done it. An abort of the caller's
 * signal at any point (sending, reading, waiting to retry, waiting for a
 * refresh) rejects at once with `TimeoutError`.
 */
export async function apiFetch<T = unknown>(
  path: string,
  options: RequestInit = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase();
  const idempotent = IDEMPOTENT_METHODS.has(method);
  const caller = options.signal;

  for (let attemptIndex = 0; attemptIndex <= RETRY_COUNT; attemptIndex++) {
    const headers = new Headers({ 'Content-Type': 'application/json' });
    new Headers(options.headers).forEach((value, name) => headers.set(name, value));
    const attempt = armAttempt(timeoutMs, caller);
    try {
      const outcome = await sendOnce(path, { ...options, method, headers }, attempt);
      if (outcome === NETWORK_FAILURE) {
        if (!idempotent) throw new UncertainWriteError();
        if (attemptIndex === RETRY_COUNT) throw new OfflineError();
        await sleep(1000 * (attemptIndex + 1), caller);
        continue;
      }

      const { sent, response } = outcome;
      const { status } = response;
      if (status === 401) {
        if (await untilAborted(handleUnauthorized(sent, attemptIndex < RETRY_COUNT), caller)) {
          await response.body?.cancel();
          continue;
        }
        throw await errorFromResponse(attempt, response);
      }
      const retryable =
        status === 429 || (idempotent && (status === 502 || status === 503 || status === 504));
      if (retryable && attemptIndex < RETRY_COUNT) {
        await response.body?.cancel();
        await sleep(retryDelay(response, attemptIndex), caller);
        continue;
      }
      if (!response.ok) throw await errorFromResponse(attempt, response);
      if (status === 204) return undefined as T;
      return (await readWithin(attempt, () => response.json())) as T;
    } finally {
      attempt.release();
    }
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
  for (let attemptIndex = 0; attemptIndex <= retries; attemptIndex++) {
    const attempt = armAttempt(UPLOAD_TIMEOUT_MS);
    try {
      const outcome = await sendOnce(path, { method: 'POST', body: form }, attempt);
      if (outcome === NETWORK_FAILURE) throw new UncertainWriteError();
      const { sent, response } = outcome;
      if (response.status === 401) {
        if (await handleUnauthorized(sent, attemptIndex < retries)) {
          await response.body?.cancel();
          continue;
        }
        throw await errorFromResponse(attempt, response);
      }
      if (response.status === 429 && attemptIndex < retries) {
        await response.body?.cancel();
        await sleep(retryDelay(response, attemptIndex));
        continue;
      }
      if (!response.ok) throw await errorFromResponse(attempt, response);
      return (await readWithin(attempt, () => response.json())) as T;
    } finally {
      attempt.release();
    }
  }
  throw new OfflineError();
}

// The host adapter's browser fallbacks reach the backend through this client.
registerBackendRequest(apiFetch);
