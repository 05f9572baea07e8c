import { off, on, type RealtimeMessage } from '../realtime/channel';
import { isRecord } from '../util/storage';
import { useConsciousnessStore } from './consciousnessStore';

// The realtime events that keep the consciousness store current between polls.
// A frame carries its payload in `data` (or `payload`), or at its top level.

export function payloadOf(message: RealtimeMessage): unknown {
  if (isRecord(message.data)) return message.data;
  if (isRecord(message.payload)) return message.payload;
  return message;
}

/** Binds the store's realtime events; returns the function that unbinds them. */
export function bindConsciousnessRealtime(): () => void {
  const store = () => useConsciousnessStore.getState();
  const handlers: Array<[string, (message: RealtimeMessage) => void]> = [
    ['proactive_message', (m) => store().handleProactiveWS(payloadOf(m))],
    ['consciousness_update', () => void store().loadDashboard()],
    ['consciousness_activity', (m) => store().handleActivity(payloadOf(m))],
  ];
  for (const [type, handler] of handlers) on(type, handler);
  return () => {
    for (const [type, handler] of handlers) off(type, handler);
  };
}
