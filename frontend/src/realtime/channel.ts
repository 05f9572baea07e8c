import { registerBackendTrustListener } from '../api/backendTrust';
import { apiFetch, prepareApiRequest } from '../api/client';
import { readDesktopToken } from '../api/desktopToken';
import { registerSessionEndListener } from '../api/sessionEnd';
import { readSseStream } from '../api/sse';
import { isDesktop } from '../host/platform';
import { isRecord } from '../util/storage';
import { readAccessToken, readBackendPort } from '../util/storageKeys';
import { ANY_TYPE, REALTIME_TYPES as T } from './messageTypes';
import {
  FALLBACK_AFTER_FAILURES,
  FALLBACK_OPEN_GRACE_MS,
  TIMING_CONFIG,
  fallbackRetryDelay,
  reconnectDelay,
} from './timing';

export interface RealtimeMessage {
  type: string;
  [field: string]: unknown;
}

export type RealtimeHandler = (message: RealtimeMessage) => void;
export type ChannelState = 'connected' | 'reconnecting' | 'offline';

/** Replies to these end the wait for an answer to a chat message. */
const WATCHDOG_CLEARING_TYPES = new Set<string>([T.chunk, T.done, T.error, T.typing, T.toolCall]);

const OPEN = 1;
const CONNECTING = 0;
const CLOSED = 3;

function isChatMessage(message: RealtimeMessage): boolean {
  return message.type === T.chat && typeof message.message === 'string';
}

/**
 * The same port as the REST client's: a `backend_port` that is no usable port
 * would otherwise give an address that cannot even be opened, which never
 * counts as a failed connection and so never reaches the fallback.
 */
function desktopPort(): number {
  return readBackendPort();
}

/**
 * The window's one WebSocket to the backend: keeps it alive, queues while
 * connecting, and after repeated failures sends chat messages over HTTP while
 * it keeps trying to reconnect in the background.
 */
export class RealtimeChannel {
  private socket: WebSocket | null = null;
  private connecting = false;
  private generation = 0;
  private failures = 0;
  private lastPongAt = 0;
  private readonly queue: RealtimeMessage[] = [];
  private fallback = false;
  private fallbackEntry = 0;
  private fallbackTimer: ReturnType<typeof setTimeout> | null = null;
  private httpController: AbortController | null = null;
  /** Chat messages waiting to go out by HTTP one after another (drained from the queue). */
  private readonly httpBacklog: RealtimeMessage[] = [];
  private httpDraining = false;
  private watchdog: ReturnType<typeof setTimeout> | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private visibilityInstalled = false;
  private readonly handlers = new Map<string, Set<RealtimeHandler>>();
  private readonly resetListeners = new Set<() => void>();
  private statusHandler: ((connected: boolean) => void) | null = null;
  private stateHandler: ((state: ChannelState) => void) | null = null;

  // -- public operations ----------------------------------------------------

  connect(): void {
    if (this.connecting) return;
    if (this.socket && this.socket.readyState !== CLOSED) return;
    this.connecting = true;
    void this.openAttempt(this.generation);
  }

  disconnect(): void {
    this.generation += 1;
    this.clearReconnectTimer();
    this.stopHeartbeat();
    this.clearWatchdog();
    this.leaveFallback();
    this.httpController?.abort();
    this.httpBacklog.length = 0;
    this.removeVisibilityListener();
    const socket = this.socket;
    this.socket = null;
    this.connecting = false;
    if (socket && (socket.readyState === OPEN || socket.readyState === CONNECTING)) socket.close();
    // Closed for good: a message queued now would otherwise go out with the next
    // connection, which may belong to another signed-in user.
    this.queue.length = 0;
    this.failures = 0;
    this.callResetListeners();
  }

  send(message: RealtimeMessage): void {
    const socket = this.socket;
    if (socket && socket.readyState === OPEN) {
      if (this.isSilent()) {
        this.queue.push(message);
        this.forceReconnect();
        return;
      }
      this.transmit(socket, message);
      return;
    }
    if (message.type === T.stop) {
      this.httpController?.abort();
      return;
    }
    if (this.fallback) {
      if (isChatMessage(message)) this.sendChatByHttp(message);
      return;
    }
    if (this.connecting || socket?.readyState === CONNECTING) {
      this.queue.push(message);
      return;
    }
    if (isChatMessage(message)) this.sendChatByHttp(message);
  }

  sendWebSocketOnly(message: RealtimeMessage): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return false;
    this.transmit(socket, message);
    return true;
  }

  on(type: string, handler: RealtimeHandler): () => void {
    let set = this.handlers.get(type);
    if (!set) {
      set = new Set();
      this.handlers.set(type, set);
    }
    set.add(handler);
    return () => this.off(type, handler);
  }

  off(type: string, handler: RealtimeHandler): void {
    this.handlers.get(type)?.delete(handler);
  }

  onConnectionReset(listener: () => void): () => void {
    this.resetListeners.add(listener);
    return () => {
      this.resetListeners.delete(listener);
    };
  }

  setStatusHandler(handler: ((connected: boolean) => void) | null): void {
    this.statusHandler = handler;
  }

  setStateHandler(handler: ((state: ChannelState) => void) | null): void {
    this.stateHandler = handler;
  }

  getPendingCount(): number {
    return this.queue.length;
  }

  isConnected(): boolean {
    return this.socket?.readyState === OPEN;
  }

  isUsingSSE(): boolean {
    return this.fallback;
  }

  // -- connecting -------------------------------------------------------------

  private async address(): Promise<string> {
    const base = isDesktop
      ? `ws://localhost:${desktopPort()}/api/ws`
      : `${window.location.protocol === 'https:' ? 'wss' : 'ws'}://${window.location.host}/api/ws`;
    if (!readAccessToken()) return base;
    try {
      const answer = await apiFetch<unknown>('/api/ws-ticket', { method: 'POST' });
      if (isRecord(answer) && typeof answer.ticket === 'string' && answer.ticket) {
        return `${base}?ticket=${encodeURIComponent(answer.ticket)}`;
      }
    } catch {
      // Without a ticket the backend decides whether to accept the socket.
    }
    return base;
  }

  private async openAttempt(generation: number): Promise<void> {
    let url: string;
    try {
      url = await this.address();
    } catch {
      if (generation === this.generation) {
        this.connecting = false;
        this.scheduleReconnect(reconnectDelay(Math.max(1, this.failures)));
      }
      return;
    }
    if (generation !== this.generation) return;
    if (this.socket && this.socket.readyState !== CLOSED) {
      this.connecting = false;
      return;
    }
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch (err) {
      // A socket that cannot even be created is a failed connection like any
      // other: it counts towards the fallback instead of retrying for ever.
      console.error('[realtime] cannot open', err);
      this.connecting = false;
      this.connectionFailed();
      return;
    }
    this.socket = socket;
    socket.onopen = () => this.handleOpen(socket);
    socket.onmessage = (event: MessageEvent) => this.handleMessage(socket, event);
    socket.onerror = () => socket.close();
    socket.onclose = () => this.handleClose(socket);
  }

  private handleOpen(socket: WebSocket): void {
    if (this.socket !== socket) return;
    this.connecting = false;
    const token = readAccessToken();
    const desktopToken = isDesktop && !token ? readDesktopToken() : null;
    socket.send(
      JSON.stringify(
        token
          ? { type: T.init, token }
          : desktopToken
            ? { type: T.init, desktop_token: desktopToken }
            : { type: T.init },
      ),
    );
    this.failures = 0;
    this.leaveFallback();
    this.lastPongAt = Date.now();
    this.startHeartbeat();
    this.statusHandler?.(true);
    this.stateHandler?.('connected');
    window.dispatchEvent(new CustomEvent('backend-online'));
    this.installVisibilityListener();
    const pending = this.queue.splice(0);
    for (const message of pending) this.transmit(socket, message);
  }

  private handleMessage(socket: WebSocket, event: MessageEvent): void {
    if (this.socket !== socket) return;
    let message: unknown;
    try {
      message = JSON.parse(String(event.data));
    } catch {
      return;
    }
    if (!isRecord(message) || typeof message.type !== 'string') return;
    const typed = message as RealtimeMessage;
    switch (typed.type) {
      case T.pong:
        this.lastPongAt = Date.now();
        return;
      case T.ping:
        this.lastPongAt = Date.now();
        socket.send(JSON.stringify({ type: T.pong }));
        return;
      case T.runtimeEvent:
        this.clearWatchdog();
        this.callHandlers(this.handlers.get(T.runtimeEvent), typed);
        return;
      default:
        this.dispatch(typed);
    }
  }

  private handleClose(socket: WebSocket): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.connecting = false;
    this.callResetListeners();
    this.statusHandler?.(false);
    this.stopHeartbeat();
    // The reset listeners dropped what was waiting for a reply; a watchdog left
    // armed would later tear down the next, healthy connection.
    this.clearWatchdog();
    this.connectionFailed();
  }

  /** One more consecutive failure: reconnect after the back-off, or fall back. */
  private connectionFailed(): void {
    this.failures += 1;
    if (this.failures >= FALLBACK_AFTER_FAILURES) {
      this.stateHandler?.('offline');
      this.enterFallback();
      return;
    }
    this.stateHandler?.('reconnecting');
    this.scheduleReconnect(reconnectDelay(this.failures));
  }

  private scheduleReconnect(delay: number): void {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private clearReconnectTimer(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  // -- keeping alive ----------------------------------------------------------

  private isSilent(): boolean {
    return Date.now() - this.lastPongAt > TIMING_CONFIG.WS_PONG_TIMEOUT_MS;
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => {
      const socket = this.socket;
      if (!socket || socket.readyState !== OPEN) return;
      if (this.isSilent()) this.forceReconnect();
      else socket.send(JSON.stringify({ type: T.ping }));
    }, TIMING_CONFIG.WS_HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  private forceReconnect(): void {
    const old = this.socket;
    this.socket = null;
    this.connecting = false;
    this.stopHeartbeat();
    this.clearWatchdog();
    old?.close();
    this.failures = 0;
    this.callResetListeners();
    this.connect();
  }

  private readonly onVisibilityChange = () => {
    if (document.visibilityState !== 'visible' || this.fallback) return;
    const socket = this.socket;
    if (!socket || socket.readyState === CLOSED) {
      this.failures = 0;
      this.connect();
    } else if (socket.readyState === OPEN && this.isSilent()) {
      this.forceReconnect();
    }
  };

  private installVisibilityListener(): void {
    if (this.visibilityInstalled) return;
    document.addEventListener('visibilitychange', this.onVisibilityChange);
    this.visibilityInstalled = true;
  }

  private removeVisibilityListener(): void {
    if (!this.visibilityInstalled) return;
    document.removeEventListener('visibilitychange', this.onVisibilityChange);
    this.visibilityInstalled = false;
  }

  private armWatchdog(): void {
    this.clearWatchdog();
    this.watchdog = setTimeout(() => {
      this.watchdog = null;
      this.dispatch({ type: T.error, message: 'responseTimeout' });
      this.forceReconnect();
    }, TIMING_CONFIG.WS_RESPONSE_TIMEOUT_MS);
  }

  private clearWatchdog(): void {
    if (this.watchdog !== null) clearTimeout(this.watchdog);
    this.watchdog = null;
  }

  private transmit(socket: WebSocket, message: RealtimeMessage): void {
    socket.send(JSON.stringify(message));
    if (message.type === T.chat) this.armWatchdog();
  }

  // -- fallback ---------------------------------------------------------------

  private enterFallback(): void {
    if (this.fallback) return;
    this.fallback = true;
    this.fallbackEntry += 1;
    this.statusHandler?.(false);
    this.dispatch({ type: T.fallback, message: 'wsOfflineFallback' });
    window.dispatchEvent(new CustomEvent('backend-offline'));
    const queued = this.queue.splice(0).filter(isChatMessage);
    this.scheduleFallbackTry(this.fallbackEntry, 0);
    if (queued.length > 0) void this.drainByHttp(queued);
  }

  private leaveFallback(): void {
    if (!this.fallback) return;
    this.httpController?.abort();
    this.httpController = null;
    this.fallback = false;
    this.fallbackEntry += 1;
    if (this.fallbackTimer !== null) clearTimeout(this.fallbackTimer);
    this.fallbackTimer = null;
  }

  /** One loop per entry into fallback; a later entry or leaving ends it. */
  private scheduleFallbackTry(entry: number, n: number): void {
    this.fallbackTimer = setTimeout(() => {
      if (entry !== this.fallbackEntry) return;
      this.connect();
      this.fallbackTimer = setTimeout(() => {
        if (entry !== this.fallbackEntry) return;
        if (this.socket?.readyState === OPEN) this.leaveFallback();
        else this.scheduleFallbackTry(entry, n + 1);
      }, FALLBACK_OPEN_GRACE_MS);
    }, fallbackRetryDelay(n));
  }

  /**
   * A chat message that goes out by HTTP. One request at a time, and a new one
   * aborts the one in flight, except while queued messages are being drained:
   * then it waits its turn behind them.
   */
  private sendChatByHttp(message: RealtimeMessage): void {
    if (this.httpDraining) this.httpBacklog.push(message);
    else void this.sendByHttp(message);
  }

  /**
   * Sends what was queued one after another, each once the previous answer
   * has ended, so that no message aborts the one before it. When the socket
   * opens meanwhile, the rest goes over the socket.
   */
  private async drainByHttp(messages: RealtimeMessage[]): Promise<void> {
    this.httpBacklog.push(...messages);
    if (this.httpDraining) return;
    this.httpDraining = true;
    const generation = this.generation;
    try {
      for (;;) {
        // `disconnect` emptied the backlog: what it dropped belongs to a closed session.
        if (generation !== this.generation) return;
        const next = this.httpBacklog.shift();
        if (next === undefined) return;
        const socket = this.socket;
        if (!this.fallback && socket && socket.readyState === OPEN) this.transmit(socket, next);
        else await this.sendByHttp(next);
      }
    } finally {
      this.httpDraining = false;
    }
  }

  private async sendByHttp(message: RealtimeMessage): Promise<void> {
    this.httpController?.abort();
    const controller = new AbortController();
    this.httpController = controller;
    const conversationId = message.conversation_id;
    const base = isDesktop ? `http://localhost:${desktopPort()}` : '';
    try {
      const options = await prepareApiRequest({
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ...message, stream: true }),
        signal: controller.signal,
      });
      const response = await fetch(`${base}/api/chat`, options);
      if (!response.ok || !response.body) {
        await response.body?.cancel();
        this.dispatch({ type: T.error, message: 'connectionLost' });
        return;
      }
      await readSseStream(response.body, (event) => this.dispatchStreamEvent(event, conversationId), {
        signal: controller.signal,
      });
    } catch {
      if (!controller.signal.aborted) this.dispatch({ type: T.error, message: 'connectionLost' });
    } finally {
      if (this.httpController === controller) this.httpController = null;
    }
  }

  private dispatchStreamEvent(event: unknown, conversationId: unknown): void {
    if (!isRecord(event)) return;
    if (typeof event.type === 'string') {
      this.dispatch(event as RealtimeMessage);
    } else if (typeof event.content === 'string') {
      this.dispatch({ type: T.chunk, content: event.content, conversation_id: conversationId });
    } else if (event.error) {
      const text =
        typeof event.error === 'string'
          ? event.error
          : typeof event.message === 'string'
            ? event.message
            : 'error';
      this.dispatch({ ...event, type: T.error, message: text });
    } else if (event.done) {
      this.dispatch({ type: T.done, conversation_id: event.conversation_id ?? conversationId });
    }
  }

  // -- dispatching --------------------------------------------------------------

  private dispatch(message: RealtimeMessage): void {
    if (WATCHDOG_CLEARING_TYPES.has(message.type)) this.clearWatchdog();
    this.callHandlers(this.handlers.get(message.type), message);
    this.callHandlers(this.handlers.get(ANY_TYPE), message);
  }

  private callHandlers(handlers: Set<RealtimeHandler> | undefined, message: RealtimeMessage): void {
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(message);
      } catch (err) {
        console.error(`[realtime] handler of ${message.type} failed`, err);
      }
    }
  }

  private callResetListeners(): void {
    for (const listener of [...this.resetListeners]) {
      try {
        listener();
      } catch {
        // A listener's failure must not stop the others.
      }
    }
  }
}

/** The window's channel. */
export const realtime = new RealtimeChannel();

export const connect = () => realtime.connect();
export const disconnect = () => realtime.disconnect();
export const send = (message: RealtimeMessage) => realtime.send(message);
export const sendWebSocketOnly = (message: RealtimeMessage) => realtime.sendWebSocketOnly(message);
export const on = (type: string, handler: RealtimeHandler) => realtime.on(type, handler);
export const off = (type: string, handler: RealtimeHandler) => realtime.off(type, handler);
export const onConnectionReset = (listener: () => void) => realtime.onConnectionReset(listener);
export const setStatusHandler = (handler: ((connected: boolean) => void) | null) =>
  realtime.setStatusHandler(handler);
export const setStateHandler = (handler: ((state: ChannelState) => void) | null) =>
  realtime.setStateHandler(handler);
export const getPendingCount = () => realtime.getPendingCount();
export const isConnected = () => realtime.isConnected();
export const isUsingSSE = () => realtime.isUsingSSE();

// The channel opens once the backend is trusted and closes when the session ends.
registerBackendTrustListener('realtime', { verified: connect });
registerSessionEndListener('realtime', disconnect);
