import { useAuthStore, userIdentity } from '../api/authStore';
import { resetUserScopedState } from '../api/userScopedState';
import { startBackendVerification } from '../api/backendVerification';
import { isDesktop } from '../host/hostAdapter';
import { useAgentStore } from '../chat/agentStore';
import { handleConnectionReset, handleRuntimeFrame } from '../chat/runtime';
import { connect, disconnect, off, on, onConnectionReset, type RealtimeMessage } from '../realtime/channel';
import { bindConsciousnessRealtime, payloadOf } from '../stores/consciousnessRealtime';
import { isRecord, writeLocal } from '../util/storage';
import { ORB_AGENT_EVENTS, ORB_REALTIME_EVENTS, useOrbActivity } from './orbActivity';
import { orbHost } from './orbHost';

// Everything the orb page sets up once: the drag mirror for the host, the
// backend port, the sign-in state shared with the main window, and the
// realtime events. Returns the function that undoes it.

export function startOrbPage(): () => void {
  const undo: Array<() => void> = [];

  // The host keeps the window interactive while the character is dragged.
  let dragging = false;
  const report = (value: boolean) => {
    if (value === dragging) return;
    dragging = value;
    void orbHost.mirrorDragging(value);
  };
  if (isDesktop) {
    const onDown = (e: MouseEvent) => {
      if (e.button === 0 && e.target instanceof Element && e.target.closest('[data-orb-character]'))
        report(true);
    };
    const onUp = () => report(false);
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('mouseup', onUp, true);
    window.addEventListener('blur', onUp);
    undo.push(() => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('mouseup', onUp, true);
      window.removeEventListener('blur', onUp);
    });

    void orbHost.backendPort().then((port) => {
      if (typeof port === 'number' && Number.isInteger(port) && port !== 0)
        writeLocal('backend_port', String(port));
    });
    const verification = startBackendVerification();
    undo.push(() => verification.dispose());
  }

  // A sign-in or sign-out in another window: check again and reconnect; another
  // user's data must not stay on show.
  const onStorage = (event: StorageEvent) => {
    if (event.key !== 'auth_token') return;
    disconnect();
    const auth = useAuthStore.getState();
    const before = userIdentity(auth.user);
    void auth
      .checkAuth()
      .then(async () => {
        const after = userIdentity(useAuthStore.getState().user);
        if (before !== null && after !== before) await resetUserScopedState();
      })
      .finally(() => connect());
  };
  window.addEventListener('storage', onStorage);
  undo.push(() => window.removeEventListener('storage', onStorage));
  void useAuthStore.getState().checkAuth();

  // Suppress the browser's own context menu everywhere.
  const noMenu = (e: Event) => e.preventDefault();
  document.addEventListener('contextmenu', noMenu);
  undo.push(() => document.removeEventListener('contextmenu', noMenu));

  const activityHandlers = ORB_REALTIME_EVENTS.map((type) => {
    const handler = (message: RealtimeMessage) => {
      const payload = payloadOf(message);
      useOrbActivity.getState().handle(type, isRecord(payload) ? payload : {});
    };
    return [type, handler] as const;
  });
  // The task force lives in the agent store, as in the main window: the legacy
  // agent events and the runtime's agent notices both feed it.
  const agentHandlers = ORB_AGENT_EVENTS.map((type) => {
    const handler = (message: RealtimeMessage) => {
      const payload = payloadOf(message);
      useAgentStore.getState().handleWSMessage({ ...(isRecord(payload) ? payload : {}), type });
    };
    return [type, handler] as const;
  });
  const handlers = [...activityHandlers, ...agentHandlers, ['runtime_event', handleRuntimeFrame] as const];
  for (const [type, handler] of handlers) on(type, handler);
  undo.push(() => {
    for (const [type, handler] of handlers) off(type, handler);
  });
  undo.push(onConnectionReset(handleConnectionReset));
  undo.push(bindConsciousnessRealtime());
  if (!isDesktop) connect();

  return () => {
    for (const step of undo.splice(0).reverse()) step();
    report(false);
  };
}
