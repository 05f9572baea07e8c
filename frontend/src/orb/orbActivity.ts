import { create } from 'zustand';
import { isRecord } from '../util/storage';

// What the assistant is busy with, as far as the orb window sees it from the
// realtime events: a running tool, a task force's agents, a streamed answer.

interface OrbActivityState {
  toolActive: boolean;
  agentCount: number;
  streaming: boolean;
  streamedContent: boolean;
  /** Increases whenever a streamed answer with content has finished. */
  completedCount: number;
  handle: (type: string, payload: Record<string, unknown>) => void;
}

function agentsOf(payload: Record<string, unknown>): number | null {
  const source = isRecord(payload.data) ? payload.data : payload;
  const agents = source.agents;
  if (Array.isArray(agents)) return agents.length;
  if (isRecord(agents)) return Object.keys(agents).length;
  return null;
}

export const useOrbActivity = create<OrbActivityState>()((set, get) => ({
  toolActive: false,
  agentCount: 0,
  streaming: false,
  streamedContent: false,
  completedCount: 0,
  handle(type, payload) {
    if (type === 'runtime_event') {
      // The turn-based protocol says the same things inside its events.
      const event = isRecord(payload.event) ? payload.event : null;
      if (payload.protocol !== 'runtime.v1' || !event) return;
      if (event.type === 'text' && typeof event.text === 'string' && event.text) get().handle('chunk', {});
      else if (event.type === 'result') get().handle('done', {});
      else if (event.type === 'tool_call') get().handle('tool_call', { status: 'running' });
      else if (event.type === 'tool_result' || event.type === 'tool_denied') get().handle('tool_call', {});
      return;
    }
    switch (type) {
      case 'chunk':
        set({ streaming: true, streamedContent: true });
        return;
      case 'done': {
        const { streaming, streamedContent, completedCount } = get();
        set({
          streaming: false,
          streamedContent: false,
          toolActive: false,
          completedCount: streaming && streamedContent ? completedCount + 1 : completedCount,
        });
        return;
      }
      case 'tool_call':
        set({ toolActive: payload.status === 'running' });
        return;
      case 'agent_start':
      case 'agent_status_change':
      case 'agent_step':
      case 'agent_synthesizing':
      case 'agent_fallback': {
        const count = agentsOf(payload);
        set({ agentCount: count ?? Math.max(1, get().agentCount) });
        return;
      }
      case 'agent_completed':
      case 'agent_failed':
      case 'agent_done':
        set({ agentCount: 0 });
        return;
    }
  },
}));

export const ORB_REALTIME_EVENTS = [
  'agent_start',
  'agent_status_change',
  'agent_step',
  'agent_completed',
  'agent_failed',
  'agent_fallback',
  'agent_synthesizing',
  'agent_done',
  'chunk',
  'done',
  'tool_call',
  'runtime_event',
] as const;
