import { create } from 'zustand';
import { isRecord } from '../util/storage';

// What the assistant is busy with, as far as the orb window sees it from the
// realtime events: a running tool and a streamed answer. A task force's agents
// are the agent store's (`activeAgentCount`).

interface OrbActivityState {
  toolActive: boolean;
  streaming: boolean;
  streamedContent: boolean;
  /** Increases whenever a streamed answer with content has finished. */
  completedCount: number;
  handle: (type: string, payload: Record<string, unknown>) => void;
}

export const useOrbActivity = create<OrbActivityState>()((set, get) => ({
  toolActive: false,
  streaming: false,
  streamedContent: false,
  completedCount: 0,
  handle(type, payload) {
    if (type === 'runtime_event') {
      // The turn-based protocol says the same things inside its events.
      const event = isRecord(payload.event) ? payload.event : null;
      if (payload.protocol !== 'runtime.v1' || !event) return;
      if (event.type === 'text' && typeof event.text === 'string' && event.text)
        get().handle('chunk', { content: event.text });
      else if (event.type === 'result') get().handle('done', {});
      else if (event.type === 'tool_call') get().handle('tool_call', { status: 'running' });
      else if (event.type === 'tool_result' || event.type === 'tool_denied') get().handle('tool_call', {});
      return;
    }
    switch (type) {
      case 'chunk':
        // An answer made only of empty chunks is no finished answer.
        set({
          streaming: true,
          streamedContent:
            get().streamedContent || (typeof payload.content === 'string' && payload.content !== ''),
        });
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
    }
  },
}));

/** The task force's legacy events, which go to the agent store. */
export const ORB_AGENT_EVENTS = [
  'agent_start',
  'agent_status_change',
  'agent_step',
  'agent_completed',
  'agent_failed',
  'agent_fallback',
  'agent_synthesizing',
  'agent_done',
] as const;

export const ORB_REALTIME_EVENTS = ['chunk', 'done', 'tool_call', 'runtime_event'] as const;
