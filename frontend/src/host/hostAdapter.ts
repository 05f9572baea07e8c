/**
 * The one module that talks to the desktop host. Views use `hostAdapter`;
 * the shell's own modules use `hostInvoke` / `hostListen`. In a plain browser
 * every member falls back to browser facilities (or does nothing).
 *
 * Bridge contract: `window.__ZORVI__` = { invoke(command, args) → Promise,
 * listen(event, handler) → Promise<unlisten> }, injected at document start.
 *
 * Host commands the interface invokes:
 *   get_backend_status, get_backend_port, set_native_locale {lang},
 *   start_backend, stop_backend, restart_backend, manage_ollama {action},
 *   send_notification {payload: {title, body}}
 *   (the orb page also uses resize_orb, set_orb_interactive_state, set_orb_position,
 *   get_orb_position, orb_clicked, toggle_orb_pin, toggle_orb_visibility)
 *
 * Shell facilities (their own namespace; they act on the calling window):
 *   shell:window_show, shell:window_hide, shell:window_minimize, shell:window_close
 *   shell:open_url {url}                     → null (http/https only)
 *   shell:open_file_dialog {multiple, filters: [{name, extensions}]} → path | null
 *   shell:clipboard_write {text}             → null
 *   shell:clipboard_read                     → text
 *   shell:exit {code}                        → never answers
 *   shell:restart                            → never answers
 *   shell:os_info                            → {os, arch, version}
 *   shell:emit_event {event, payload}        → null (to the other windows; the
 *                                              host allows only a few names)
 *
 * Host events listened to: backend-ready, backend-status, navigate,
 * screenshot-analyze, toggle-voice-mode, pet-recall.
 */
import { isRecord } from '../util/storage';
import { getBaseUrl } from './backendAddress';
import { hostBridge, isDesktop } from './platform';

export { platformKind, isDesktop } from './platform';

const HEALTH_TIMEOUT_MS = 3_000;

export type WindowAction = 'show' | 'hide' | 'close' | 'minimize';
export type BackendRunState = 'running' | 'stopped';

export interface FileFilter {
  name: string;
  extensions: string[];
}

const DEFAULT_FILTERS: FileFilter[] = [{ name: 'All Files', extensions: ['*'] }];

/** A request to the backend with the session's credentials (the API client's `apiFetch`). */
export type BackendRequest = <T>(path: string, options?: RequestInit) => Promise<T>;

let backendRequest: BackendRequest | null = null;

/**
 * The API client registers itself here when it loads, so that the browser
 * fallbacks that need the backend reach it without this module importing the
 * layer above.
 */
export function registerBackendRequest(request: BackendRequest): void {
  backendRequest = request;
}

function requestBackend<T>(path: string, options?: RequestInit): Promise<T> {
  if (!backendRequest) return Promise.reject(new Error('The API client is not loaded'));
  return backendRequest<T>(path, options);
}

function bridgeOrThrow() {
  const bridge = hostBridge();
  if (!bridge) throw new Error('The desktop host is not available');
  return bridge;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

/**
 * Invokes a host command. The host rejects with a plain text; callers get an
 * Error whose message is that text, like every other failure they handle.
 */
export async function hostInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridgeOrThrow().invoke(command, args ?? {})) as T;
  } catch (reason) {
    throw asError(reason);
  }
}

/** Subscribes to a host event; resolves to the unsubscribe function. */
export function hostListen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  try {
    return bridgeOrThrow()
      .listen(event, handler)
      .catch((reason: unknown) => Promise.reject(asError(reason)));
  } catch (reason) {
    return Promise.reject(asError(reason));
  }
}

async function checkBackendHealth(): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HEALTH_TIMEOUT_MS);
  try {
    const response = await fetch(getBaseUrl() + '/api/health', { signal: controller.signal });
    await response.body?.cancel();
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

function browserOpenFile(filters: FileFilter[]): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.hidden = true;
    const accept = filters
      .flatMap((f) => f.extensions)
      .filter((ext) => ext && ext !== '*')
      .map((ext) => (ext.startsWith('.') ? ext : `.${ext}`));
    if (accept.length) input.accept = accept.join(',');
    const finish = (value: string | null) => {
      input.remove();
      resolve(value);
    };
    input.addEventListener('change', () => finish(input.files?.[0]?.name ?? null), { once: true });
    input.addEventListener('cancel', () => finish(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

export const hostAdapter = {
  async sendNotification(title: string, body: string): Promise<void> {
    if (isDesktop) {
      await hostInvoke('send_notification', { payload: { title, body } });
      return;
    }
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      new Notification(title, { body });
    }
  },

  checkBackendHealth,

  async onEvent(name: string, handler: (payload: unknown) => void): Promise<() => void> {
    if (isDesktop) return hostListen(name, handler);
    const listener = (event: Event) => handler((event as CustomEvent).detail);
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  },

  /**
   * Sends a host event to the other windows (for example `screenshot-analyze`
   * from the quick-action panel). Resolves to true once the host delivered it;
   * rejects with the host's text for a name it does not let pages emit. In a
   * browser there are no other windows: resolves to false.
   */
  async emitEvent(name: string, payload: unknown = null): Promise<boolean> {
    if (!isDesktop) return false;
    await hostInvoke('shell:emit_event', { event: name, payload });
    return true;
  },

  async windowAction(action: WindowAction): Promise<void> {
    if (isDesktop) await hostInvoke(`shell:window_${action}`);
  },

  async restartBackend(): Promise<unknown> {
    if (!isDesktop) throw new Error('restartBackend is only available in the desktop app');
    return hostInvoke('restart_backend');
  },

  async manageOllama(action: string): Promise<string> {
    if (isDesktop) return hostInvoke<string>('manage_ollama', { action });
    if (action === 'stop') throw new Error('Stopping Ollama is only supported in the desktop app');
    if (action === 'status') {
      const env = await requestBackend<unknown>('/api/inference-setup/environment');
      const running = isRecord(env) && isRecord(env.ollama) && env.ollama.running === true;
      return running ? 'running' : 'stopped';
    }
    const started = await requestBackend<unknown>('/api/inference-setup/start-ollama', { method: 'POST' });
    return isRecord(started) && typeof started.status === 'string' ? started.status : 'ok';
  },

  async startBackend(): Promise<unknown> {
    return isDesktop ? hostInvoke('start_backend') : undefined;
  },

  async stopBackend(): Promise<unknown> {
    return isDesktop ? hostInvoke('stop_backend') : undefined;
  },

  async getBackendStatus(): Promise<BackendRunState> {
    if (isDesktop) {
      const status = await hostInvoke<unknown>('get_backend_status');
      return isRecord(status) && status.running === true ? 'running' : 'stopped';
    }
    return (await checkBackendHealth()) ? 'running' : 'stopped';
  },

  async openFile(filters: FileFilter[] = DEFAULT_FILTERS): Promise<string | null> {
    if (isDesktop) {
      const chosen = await hostInvoke<unknown>('shell:open_file_dialog', { multiple: false, filters });
      return typeof chosen === 'string' ? chosen : null;
    }
    return browserOpenFile(filters);
  },
};

export type HostAdapter = typeof hostAdapter;

/** Desktop-only shell facilities beyond the adapter's table. */
export const desktopShell = {
  openUrl: (url: string) => hostInvoke<null>('shell:open_url', { url }),
  clipboardWrite: (text: string) => hostInvoke<null>('shell:clipboard_write', { text }),
  clipboardRead: () => hostInvoke<string>('shell:clipboard_read'),
  exit: (code = 0) => hostInvoke<never>('shell:exit', { code }),
  restart: () => hostInvoke<never>('shell:restart'),
  osInfo: () => hostInvoke<{ os: string; arch: string; version: string }>('shell:os_info'),
};
