// The `type` of every realtime message that the channel itself sends or treats
// specially. Feature modules name their own types beside these.

export const REALTIME_TYPES = {
  init: 'init',
  ping: 'ping',
  pong: 'pong',
  chat: 'chat',
  stop: 'stop',
  chunk: 'chunk',
  done: 'done',
  error: 'error',
  typing: 'typing',
  toolCall: 'tool_call',
  runtimeEvent: 'runtime_event',
  fallback: 'fallback',
} as const;

export type RealtimeType = (typeof REALTIME_TYPES)[keyof typeof REALTIME_TYPES];

/** Subscribers of this key receive every dispatched message. */
export const ANY_TYPE = '*';
