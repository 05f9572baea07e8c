// The tab store and the UI store's workstation transitions work on the chat
// and conversation stores, which live in their own modules and load later.
// Those modules register these operations when they load; until then the
// transitions only change the tab store's own state.

export interface SessionMessage {
  id: string;
  role: string;
  content: string;
  created_at?: string;
  tokens?: number;
  costUsd?: number;
  status?: string;
  [field: string]: unknown;
}

export interface ChatSnapshot {
  messages: SessionMessage[];
  streamingContent: string;
  isStreaming: boolean;
}

export interface ChatPeers {
  /** The chat store's messages, streaming text and streaming flag. */
  snapshot(): ChatSnapshot;
  /** Puts a snapshot back and clears the error, typing indicator, active tool call and tool history. */
  restore(snapshot: ChatSnapshot): void;
  /** Clears the same fields and the messages. */
  clear(): void;
  loadMessages(conversationId: string): Promise<void> | void;
  currentConversationId(): string | null;
  setCurrentConversationId(id: string | null): void;
  /** Creates a conversation on the backend and answers its id. */
  createConversation(): Promise<string>;
}

let peers: ChatPeers | null = null;

export function registerChatPeers(next: ChatPeers | null): void {
  peers = next;
}

export function chatPeers(): ChatPeers | null {
  return peers;
}
