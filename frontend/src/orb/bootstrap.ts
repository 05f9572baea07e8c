import { useAuthStore } from '../api/authStore';
import { startBackendVerification } from '../api/backendVerification';
import { isDesktop } from '../host/hostAdapter';
import { connect, disconnect, off, on, type RealtimeMessage } from '../realtime/channel';
import { bindConsciousnessRealtime, payloadOf } from '../stores/consciousnessRealtime';
import { isRecord, writeLocal } from '../util/storage';
import { ORB_REALTIME_EVENTS, useOrbActivity } from './orbActivity';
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

  // A sign-in in another window: check again and reconnect.
  const onStorage = (event: StorageEvent) => {
    if (event.key !== 'auth_token') return;
    disconnect();
    void useAuthStore
      .getState()
      .checkAuth()
      .then(() => connect());
  };
  window.addEventListener('storage', onStorage);
  undo.push(() => window.removeEventListener('storage', onStorage));
  void useAuthStore.getState().checkAuth();

  // Suppress the browser's own context menu everywhere.
  const noMenu = (e: Event) => e.preventDefault();
  document.addEventListener('contextmenu', noMenu);
  undo.push(() => document.removeEventListener('contextmenu', noMenu));

  const handlers = ORB_REALTIME_EVENTS.map((type) => {
    const handler = (message: RealtimeMessage) => {
      const payload = payloadOf(message);
      useOrbActivity.getState().handle(type, isRecord(payload) ? payload : {});
    };
    on(type, handler);
    return [type, handler] as const;
  });
  undo.push(() => {
    for (const [type, handler] of handlers) off(type, handler);
  });
  undo.push(bindConsciousnessRealtime());
  if (!isDesktop) connect();

  return () => {
    for (const step of undo.splice(0).reverse()) step();
    report(false);
  };
}
