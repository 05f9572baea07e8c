// Shapes of the chat's data: messages, conversation summaries, folders.

export type MessageStatus = 'sending' | 'sent' | 'failed';

export interface ChatMessage {
  /** Text; client-made messages get a random UUID, persisted ones carry the server's number as text. */
  id: string;
  role: 'user' | 'assistant';
  content: string;
  /** Document ids of a client-made user message. */
  attachments?: number[];
  created_at: string;
  /** Client-made user messages only. */
  status?: MessageStatus;
  isEdited?: boolean;
  /** An answer the user stopped before it was complete. */
  stopped?: boolean;
  model?: string;
  tokens?: number;
  costUsd?: number;
  [field: string]: unknown;
}

export interface ConversationSummary {
  /** Text on the client; the backend sends a number. */
  id: string;
  title: string;
  pinned: boolean;
  updated_at: string;
  folder_id?: string | null;
  [field: string]: unknown;
}

export interface Folder {
  id: string;
  name: string;
  icon: string;
}

export interface ToolCallEntry {
  id: string;
  tool: string;
  status: string;
  paramsPreview?: string;
  resultPreview?: string;
  /** Seconds. */
  startTime: number;
  endTime?: number;
  durationMs?: number;
  cached?: boolean;
}

export interface ActiveToolCall {
  tool: string;
  status: string;
  resultPreview?: string;
  rid?: string;
}

export interface SendOptions {
  mode?: string;
  thinking_mode?: string;
  thinking_intensity?: number;
  approval_mode?: string;
  include_screen_context?: boolean;
}

export function randomUuid(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  const hex = Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-a${hex.slice(17, 20)}-${hex.slice(20)}`;
}

/** A positive integer, or its decimal text, as a number; else null. */
export function positiveInteger(value: unknown): number | null {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value > 0 ? value : null;
  if (typeof value === 'string' && /^[1-9]\d{0,15}$/.test(value)) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : null;
  }
  return null;
}
