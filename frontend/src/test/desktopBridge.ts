import type { HostBridge } from '../host/platform';

// Stands in for the host's injected bridge, so that modules load as they do
// inside the desktop shell. Tests answer commands and emit events through it.

export interface TestBridge extends HostBridge {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  emit: (event: string, payload: unknown) => void;
}

export function installDesktopBridge(): TestBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: TestBridge = {
    calls: [],
    answers: new Map(),
    async invoke(command, args = {}) {
      bridge.calls.push({ command, args });
      const answer = bridge.answers.get(command);
      if (!answer) throw new Error(`unknown command: ${command}`);
      return answer(args);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  window.__ZORVI__ = bridge;
  return bridge;
}
