import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { apiFetch } from '../api/client';
import { createRequestGuard } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { getLanguage, translate } from '../i18n';
import { send as sendRealtime } from '../realtime/channel';
import { useChatSettings } from '../stores/chatSettingsStore';
import { registerChatPeers, type ChatSnapshot } from '../stores/chatPeers';
import { useTabStore } from '../stores/tabStore';
import { showToast } from '../stores/toastStore';
import { isContextStats, useTokenUsageStore } from '../stores/tokenUsageStore';
import { isRecord } from '../util/storage';
import { isTaskForceBusy, useAgentStore } from './agentStore';
import { useConversationsStore } from './conversationsStore';
import { showAttachmentImagesToast, showScreenContextToast } from './noticeToasts';
import {
  cancelRuntimeTurn,
  dropOptimisticTurn,
  endTurnLocally,
  optimisticTurn,
  optimisticTurnOfMessage,
  pendingNewConversationTurn,
  runtimeAgentAvailable,
  runtimeChatAvailable,
  sendRuntimeAgent,
  sendRuntimeChat,
  setRuntimeHandler,
  setTransport,
  transportOf,
  useRuntimeTurnStore,
  type AgentOptions,
  type RuntimeEvent,
  type RuntimeHandler,
  type TurnContext,
} from './runtime';
import {
  positiveInteger,
  randomUuid,
  type ActiveToolCall,
  type ChatMessage,
  type MessageStatus,
  type SendOptions,
  type ToolCallEntry,
} from './types';

/** A user message still `sending` after this long without any answer has failed. */
export const SEND_WATCHDOG_MS = 60_000;
/** A legacy answer silent for this long is ended as it stands. */
export const LEGACY_INACTIVITY_MS = 90_000;
/** A cancelled runtime turn whose `result` does not come is ended locally after this long. */
export const CANCEL_RESULT_TIMEOUT_MS = 5_000;
/** How long an edit, resend or regenerate waits for the running turn it stopped. */
export const TURN_SETTLE_TIMEOUT_MS = CANCEL_RESULT_TIMEOUT_MS + 2_000;
export const MAX_TOOL_HISTORY = 100;
const DRAFT_KEY = 'chat_draft';

interface ChatData {
  messages: ChatMessage[];
  isStreaming: boolean;
  messagesLoading: boolean;
  currentDraft: string;
  streamingContent: string;
  error: string | null;
  typingIndicator: boolean;
  activeToolCall: ActiveToolCall | null;
  toolCallHistory: ToolCallEntry[];
  codeReviewResult: unknown;
}

export interface AgentSendOptions extends Partial<Omit<AgentOptions, 'mode' | 'max_steps'>> {
  mode: 'single' | 'multi';
  role: string;
  maxSteps?: number;
  /** Isolated worktrees per agent (multi runs with the built-in engine). */
  isolation?: boolean;
}

export interface ChatState extends ChatData {
  loadMessages: (conversationId: string) => Promise<void>;
  /** Never throws; answers whether the message went out. */
  sendMessage: (
    text: string,
    conversationId: string | null,
    model?: string,
    attachmentIds?: number[],
    options?: SendOptions,
  ) => Promise<boolean>;
  sendAgentMessage: (
    text: string,
    conversationId: string | null,
    model: string | undefined,
    agent: AgentSendOptions,
  ) => Promise<boolean>;
  retryAgentRun: (taskId: string, conversationId: string, taskText: string) => Promise<boolean>;
  resendMessage: (messageId: string, conversationId: string | null) => Promise<boolean>;
  retryLastAssistant: (conversationId: string, model?: string) => Promise<boolean>;
  editAndResend: (index: number, text: string, conversationId: string, model?: string) => Promise<boolean>;
  stopGenerating: () => void;
  /** Rates a reply; 2 = helpful, 1 = not helpful. */
  rateMessage: (index: number, rating: 1 | 2) => Promise<boolean>;
  setDraft: (text: string) => void;
  recoverDraft: (text: string) => void;
  clearMessages: () => void;
  appendStreamChunk: (text: string) => void;
  finalizeStream: () => void;
  markSent: () => void;
  setMessageStatus: (messageId: string, status: MessageStatus) => void;
  setError: (error: string | null) => void;
  setTyping: (typing: boolean) => void;
  setToolCall: (call: ActiveToolCall | null) => void;
  addToolCall: (entry: ToolCallEntry) => void;
  updateToolCall: (id: string, patch: Partial<ToolCallEntry>) => void;
  clearToolCallHistory: () => void;
  setCodeReviewResult: (result: unknown) => void;
}

function storedDraft(): string {
  try {
    return window.sessionStorage.getItem(DRAFT_KEY) ?? '';
  } catch {
    return '';
  }
}

function storeDraft(text: string): void {
  try {
    if (text) window.sessionStorage.setItem(DRAFT_KEY, text);
    else window.sessionStorage.removeItem(DRAFT_KEY);
  } catch {
    // Without session storage the draft lives only in the store.
  }
}

const INITIAL: Omit<ChatData, 'currentDraft'> = {
  messages: [],
  isStreaming: false,
  messagesLoading: false,
  streamingContent: '',
  error: null,
  typingIndicator: false,
  activeToolCall: null,
  toolCallHistory: [],
  codeReviewResult: null,
};

const CLEARED = {
  messages: [] as ChatMessage[],
  streamingContent: '',
  isStreaming: false,
  error: null,
  typingIndicator: false,
  activeToolCall: null,
  toolCallHistory: [] as ToolCallEntry[],
};

// -- module state ----------------------------------------------------------------

/** Text streamed so far per conversation with an answer in progress (shown again when it is reopened). */
const liveStreams = new Map<string, string>();
/** Send watchdogs by message id. */
const watchdogs = new Map<string, ReturnType<typeof setTimeout>>();
/** Runtime turns whose message the watchdog failed; their late answer is still shown. */
interface OrphanTurn {
  messageId: string;
  conversationId: string | null;
  persisted: boolean;
  text: string;
  /** The user asked to send the message again while the turn was still out. */
  resend: (() => Promise<boolean>) | null;
  timer: ReturnType<typeof setTimeout>;
}
const orphans = new Map<string, OrphanTurn>();
/** Legacy messages the watchdog failed, per conversation ("" without one); a late answer marks them sent. */
const legacyTimedOut = new Map<string, Set<string>>();
/** A legacy message was sent without a conversation; `conversation_created` names it. */
let legacyNewPending = false;
let legacyInactivity: ReturnType<typeof setTimeout> | null = null;
/** Conversations ("" without one) whose legacy answer was stopped → the id of the kept partial answer. */
const stoppedLegacy = new Map<string, string | null>();
const cancelTimers = new Map<string, ReturnType<typeof setTimeout>>();

const messagesGuard = createRequestGuard();
let messagesController: AbortController | null = null;

const openConversation = () => useConversationsStore.getState().currentConvId;
const nowIso = () => new Date().toISOString();

function clearWatchdog(messageId: string): void {
  const timer = watchdogs.get(messageId);
  if (timer !== undefined) clearTimeout(timer);
  watchdogs.delete(messageId);
}

/** Messages the server holds: everything except client messages not (yet) confirmed. */
function isPersisted(message: ChatMessage): boolean {
  return message.status !== 'sending' && message.status !== 'failed';
}

/** The position of messages[index] among the server's messages. */
export function serverIndexOf(messages: ChatMessage[], index: number): number {
  let count = 0;
  for (let i = 0; i < index && i < messages.length; i++) if (isPersisted(messages[i])) count += 1;
  return count;
}

/**
 * The unconfirmed local messages the loaded list does not already hold. A legacy question is stored
 * by the server as soon as its turn begins, before anything confirms it here: the server's questions
 * after its last answer are matched in order by their text, and a match is the server's copy.
 */
function unknownToServer(loaded: ChatMessage[], local: ChatMessage[]): ChatMessage[] {
  const lastAnswer = loaded.map((m) => m.role).lastIndexOf('assistant');
  const open = loaded.slice(lastAnswer + 1).filter((m) => m.role === 'user');
  const kept: ChatMessage[] = [];
  for (const message of local) {
    const at = message.role === 'user' ? open.findIndex((m) => m.content === message.content) : -1;
    if (at === -1) {
      kept.push(message);
      continue;
    }
    open.splice(0, at + 1);
    clearWatchdog(message.id);
  }
  return kept;
}

function normalizeMessages(raw: unknown): ChatMessage[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isRecord).map((m) => {
    const { cost_usd: cost, ...rest } = m;
    const message: ChatMessage = {
      ...rest,
      id: m.id === undefined || m.id === null || m.id === '' ? randomUuid() : String(m.id),
      role: m.role === 'user' ? 'user' : 'assistant',
      content: typeof m.content === 'string' ? m.content : '',
      created_at: typeof m.created_at === 'string' ? m.created_at : nowIso(),
    };
    if (typeof cost === 'number') message.costUsd = cost;
    return message;
  });
}

function errorText(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

function settingsFields(): SendOptions {
  const settings = useChatSettings.getState();
  return {
    mode: settings.activeMode,
    thinking_mode: settings.thinkingMode,
    thinking_intensity: settings.thinkingIntensity,
    approval_mode: settings.approvalMode,
  };
}

interface Outgoing {
  message: string;
  conversationId: string | null;
  model?: string;
  attachmentIds?: number[];
  options: SendOptions;
  retry?: boolean;
  truncateFromIndex?: number;
  truncateFromMessageId?: number;
  /** Present for agent runs: they have no legacy form. */
  agent?: { agent: AgentOptions; retryOf?: string };
}

let runtimeHandler: RuntimeHandler | null = null;

export const useChatStore = create<ChatState>()((set, get) => {
  // -- helpers that change messages ------------------------------------------------

  const patchMessage = (messageId: string, patch: Partial<ChatMessage>) => {
    const messages = get().messages;
    const index = messages.findIndex((m) => m.id === messageId);
    if (index === -1) return false;
    const next = messages.slice();
    next[index] = { ...messages[index], ...patch };
    set({ messages: next });
    return true;
  };

  const setStatus = (messageId: string, status: MessageStatus, conversationId?: string | null) => {
    if (status !== 'sending') clearWatchdog(messageId);
    const open = openConversation();
    if (conversationId !== undefined && conversationId !== null && conversationId !== open) {
      useTabStore.getState().setSessionMessageStatus(conversationId, messageId, status);
      return;
    }
    patchMessage(messageId, { status });
  };

  /** `sending` messages become `sent` (an answer is arriving); cheap when there are none. */
  const markSendingSent = () => {
    const messages = get().messages;
    if (!messages.some((m) => m.status === 'sending')) return;
    for (const m of messages) if (m.status === 'sending') clearWatchdog(m.id);
    set({ messages: messages.map((m) => (m.status === 'sending' ? { ...m, status: 'sent' as const } : m)) });
  };

  /** The open conversation's answer ends: its text becomes an assistant message. */
  const finishOpenStream = (content: string, extra: Partial<ChatMessage> = {}, confirm = true) => {
    if (confirm) markSendingSent();
    const messages = content
      ? [
          ...get().messages,
          { id: randomUuid(), role: 'assistant' as const, content, created_at: nowIso(), ...extra },
        ]
      : get().messages;
    set({ messages, streamingContent: '', isStreaming: false, typingIndicator: false, activeToolCall: null });
  };

  const setLastAssistantUsage = (conversationId: string | null, tokens: number, costUsd: number) => {
    if (conversationId !== null && conversationId !== openConversation()) {
      useTabStore.getState().updateSessionLastAssistantUsage(conversationId, tokens, costUsd);
      return;
    }
    const messages = get().messages;
    const index = messages.map((m) => m.role).lastIndexOf('assistant');
    if (index === -1) return;
    const next = messages.slice();
    next[index] = { ...messages[index], tokens, costUsd };
    set({ messages: next });
  };

  const tabIsOpen = (conversationId: string) => useTabStore.getState().openTabs.includes(conversationId);

  // -- sending ---------------------------------------------------------------------

  const armWatchdog = (messageId: string, conversationId: string | null, savedDraft: string) => {
    clearWatchdog(messageId);
    watchdogs.set(
      messageId,
      setTimeout(() => {
        watchdogs.delete(messageId);
        onWatchdog(messageId, conversationId, savedDraft);
      }, SEND_WATCHDOG_MS),
    );
  };

  const onWatchdog = (messageId: string, conversationId: string | null, savedDraft: string) => {
    const turn = optimisticTurnOfMessage(messageId);
    // A turn waiting for the user's approval is answering: its prompt stays while its countdown runs.
    const approvals = Object.values(useRuntimeTurnStore.getState().pendingApprovals);
    if (turn && approvals.some((a) => a.turnId === turn.turnId)) {
      armWatchdog(messageId, conversationId, savedDraft);
      return;
    }
    const conv = turn?.conversationId ?? conversationId;
    const open = openConversation();
    const shown = get().messages.find((m) => m.id === messageId);
    // A first legacy message sent without a conversation is shown in the one `conversation_created` named.
    const here = shown !== undefined || conv === open || (conv === null && open === null);
    if (here) {
      if (!shown || shown.status !== 'sending') return;
      setStatus(messageId, 'failed');
      set({ isStreaming: false, streamingContent: '' });
      get().recoverDraft(savedDraft);
    } else if (conv !== null) {
      useTabStore.getState().setSessionMessageStatus(conv, messageId, 'failed');
    }
    // The turn must not wedge the conversation: it ends here, and a late answer is still shown.
    if (turn) {
      cancelRuntimeTurn(turn.turnId);
      dropOptimisticTurn(turn.turnId);
      endTurnLocally(turn.turnId, conv);
      if (conv !== null) liveStreams.delete(conv);
      const orphan: OrphanTurn = {
        messageId,
        conversationId: conv,
        persisted: false,
        text: '',
        resend: null,
        timer: setTimeout(() => settleOrphan(turn.turnId, null), CANCEL_RESULT_TIMEOUT_MS),
      };
      orphans.set(turn.turnId, orphan);
    } else {
      const legacyConv = here ? open : conv;
      if (legacyConv !== null) setTransport(legacyConv, null);
      if (legacyConv !== null && conv === null) legacyNewPending = false;
      const key = legacyConv ?? '';
      const set_ = legacyTimedOut.get(key) ?? new Set<string>();
      set_.add(messageId);
      legacyTimedOut.set(key, set_);
    }
  };

  /** The late end of a turn the watchdog gave up on (`result` null: it never came). */
  const settleOrphan = (turnId: string, event: RuntimeEvent | null) => {
    const orphan = orphans.get(turnId);
    if (!orphan) return;
    orphans.delete(turnId);
    clearTimeout(orphan.timer);
    const open = openConversation();
    const isOpen = orphan.conversationId === open;
    const content = orphan.text || (event && event.subtype === 'success' ? String(event.result) : '');
    const answered = event !== null && !event.is_error && event.subtype !== 'error';
    if (isOpen && answered && content) {
      const messages = get().messages;
      const at = messages.findIndex((m) => m.id === orphan.messageId);
      const reply: ChatMessage = { id: randomUuid(), role: 'assistant', content, created_at: nowIso() };
      if (typeof event?.model === 'string' && event.model) reply.model = event.model;
      const next = messages.slice();
      next.splice(at === -1 ? next.length : at + 1, 0, reply);
      set({ messages: next });
    } else if (!isOpen && orphan.conversationId !== null && answered) {
      useTabStore.getState().invalidateSession(orphan.conversationId);
    }
    if (orphan.persisted || (answered && content)) {
      setStatus(orphan.messageId, 'sent', orphan.conversationId);
      if (orphan.resend && isOpen) set({ isStreaming: false });
      return;
    }
    if (orphan.resend) void orphan.resend();
  };

  /** Algorithm of the transport choice; answers the transport used, or null when the send failed. */
  const dispatch = (out: Outgoing, messageId: string, savedDraft: string): 'runtime' | 'legacy' | null => {
    const conv = out.conversationId;
    const current = transportOf(conv);
    const runtimeWanted = current
      ? current === 'runtime'
      : out.agent
        ? runtimeAgentAvailable()
        : runtimeChatAvailable();
    if (!runtimeWanted) {
      if (out.agent) return null;
      const frame: Record<string, unknown> = {
        type: 'chat',
        message: out.message,
        conversation_id: positiveInteger(conv) ?? undefined,
        model_name: out.model && out.model !== 'auto' ? out.model : undefined,
        attachment_ids: out.attachmentIds?.length ? out.attachmentIds : undefined,
        mode: out.options.mode,
        thinking_mode: out.options.thinking_mode,
        thinking_intensity: out.options.thinking_intensity,
        approval_mode: out.options.approval_mode,
        include_screen_context: out.options.include_screen_context ? true : undefined,
        retry: out.retry ? true : undefined,
        truncate_from_message_id: out.truncateFromMessageId,
        truncate_from_index: out.truncateFromIndex,
        locale: getLanguage(),
      };
      for (const key of Object.keys(frame)) if (frame[key] === undefined) delete frame[key];
      stoppedLegacy.delete(conv ?? '');
      sendRealtime(frame as { type: string });
      if (conv !== null) setTransport(conv, 'legacy');
      else legacyNewPending = true;
      return 'legacy';
    }
    const turnId = out.agent
      ? sendRuntimeAgent(
          {
            message: out.message,
            conversationId: conv,
            modelName: out.model,
            agent: out.agent.agent,
            retryOf: out.agent.retryOf,
          },
          messageId,
          savedDraft,
        )
      : sendRuntimeChat(
          {
            message: out.message,
            conversationId: conv,
            modelName: out.model,
            mode: out.options.mode,
            thinkingMode: out.options.thinking_mode,
            thinkingIntensity: out.options.thinking_intensity,
            attachmentIds: out.attachmentIds,
            includeScreenContext: out.options.include_screen_context,
            retry: out.retry,
            truncateFromIndex: out.truncateFromIndex,
            truncateFromMessageId: out.truncateFromMessageId,
          },
          messageId,
          savedDraft,
        );
    return turnId === null ? null : 'runtime';
  };

  /** Adds the optimistic message and sends it; every failure ends as a failed message with the draft back. */
  const sendNew = (out: Outgoing, extra: Partial<ChatMessage> = {}): boolean => {
    const conv = out.conversationId;
    if (conv !== null && conv !== openConversation()) return sendElsewhere(out);
    const savedDraft = get().currentDraft || out.message;
    const message: ChatMessage = {
      id: randomUuid(),
      role: 'user',
      content: out.message,
      ...(out.attachmentIds?.length ? { attachments: out.attachmentIds } : {}),
      created_at: nowIso(),
      status: 'sending',
      ...extra,
    };
    storeDraft('');
    set((s) => ({
      messages: [...s.messages, message],
      isStreaming: true,
      streamingContent: '',
      currentDraft: '',
      error: null,
    }));
    armWatchdog(message.id, out.conversationId, savedDraft);
    let used: 'runtime' | 'legacy' | null = null;
    try {
      used = dispatch(out, message.id, savedDraft);
    } catch (err) {
      console.error('[chat] send failed', err);
    }
    if (used === null) {
      setStatus(message.id, 'failed');
      set({ isStreaming: false, streamingContent: '', error: 'sendFailed' });
      get().recoverDraft(savedDraft);
      return false;
    }
    return true;
  };

  /**
   * A send whose conversation is no longer open (the user moved on while its attachments uploaded):
   * it goes to the conversation it began in and leaves the open one alone. That conversation shows
   * the message and its answer when it is opened again.
   */
  const sendElsewhere = (out: Outgoing): boolean => {
    const conv = out.conversationId as string;
    const sentDraft = get().currentDraft;
    if (sentDraft.trim() === out.message) get().setDraft('');
    const messageId = randomUuid();
    let used: 'runtime' | 'legacy' | null = null;
    try {
      used = dispatch(out, messageId, out.message);
    } catch (err) {
      console.error('[chat] send failed', err);
    }
    if (tabIsOpen(conv)) useTabStore.getState().invalidateSession(conv);
    if (used === null) {
      showToast(translate('sendFailed'), 'error');
      get().recoverDraft(out.message);
      return false;
    }
    return true;
  };

  /** Sends an existing message again; a transport failure marks it failed without touching the draft. */
  const sendAgain = (out: Outgoing, messageId: string): boolean => {
    let used: 'runtime' | 'legacy' | null = null;
    try {
      used = dispatch(out, messageId, '');
    } catch (err) {
      console.error('[chat] send failed', err);
    }
    if (used === null) {
      setStatus(messageId, 'failed');
      set({ isStreaming: false, streamingContent: '', error: 'sendFailed' });
      return false;
    }
    return true;
  };

  /**
   * Stops the conversation's running turn and waits for its end, so a message addressed by its
   * position is counted against what the server holds. False when the turn did not end in time.
   */
  const settleRunningTurn = (conv: string | null): Promise<boolean> => {
    const busy = () => (conv !== null ? transportOf(conv) !== null : pendingNewConversationTurn() !== null);
    if (!busy()) return Promise.resolve(true);
    if (conv === openConversation()) get().stopGenerating();
    if (!busy()) return Promise.resolve(true);
    return new Promise((resolve) => {
      const stops: Array<() => void> = [];
      const finish = (ok: boolean) => {
        for (const stop of stops) stop();
        resolve(ok);
      };
      const check = () => {
        if (!busy()) finish(true);
      };
      const timer = setTimeout(() => finish(!busy()), TURN_SETTLE_TIMEOUT_MS);
      stops.push(() => clearTimeout(timer));
      // The turn store changes before the transport is forgotten; the chat store changes after.
      stops.push(useChatStore.subscribe(check));
      stops.push(useRuntimeTurnStore.subscribe(() => queueMicrotask(check)));
    });
  };

  /** Waits for the running turn; when it does not end, the action is refused visibly. */
  const readyForNewTurn = async (conv: string | null): Promise<boolean> => {
    if (await settleRunningTurn(conv)) return true;
    if (conv === openConversation()) set({ error: 'chatTurnBusy' });
    return false;
  };

  // -- runtime frames of the main window -------------------------------------------

  const handler: RuntimeHandler = {
    onText(conv, text, context) {
      const orphan = orphans.get(context.turnId);
      if (orphan) {
        orphan.text += text;
        return;
      }
      if (!context.own) return;
      const next = (liveStreams.get(conv) ?? '') + text;
      liveStreams.set(conv, next);
      if (conv === openConversation()) {
        markSendingSent();
        if (get().isStreaming) set({ streamingContent: next });
        else set({ streamingContent: next, isStreaming: true, error: null });
        return;
      }
      const turn = optimisticTurn(context.turnId);
      if (turn) useTabStore.getState().setSessionMessageStatus(conv, turn.messageId, 'sent');
      if (turn) clearWatchdog(turn.messageId);
      if (tabIsOpen(conv)) useTabStore.getState().appendChunkToSession(conv, text);
    },

    onToolCall(conv, event, context) {
      if (!context.own) return;
      get().addToolCall({
        id: String(event.call_id),
        tool: String(event.name),
        status: 'running',
        paramsPreview: JSON.stringify(event.args ?? {}).slice(0, 200),
        startTime: event.timestamp as number,
      });
      if (conv !== null && conv === openConversation())
        set({ activeToolCall: { tool: String(event.name), status: 'running' } });
    },

    onToolTerminal(conv, event, context) {
      if (!context.own) return;
      const preview = String(event.type === 'tool_denied' ? event.reason : event.result).slice(0, 200);
      get().updateToolCall(String(event.call_id), {
        status: String(event.status),
        resultPreview: preview,
        ...(typeof event.cached === 'boolean' ? { cached: event.cached } : {}),
        endTime: event.timestamp as number,
        durationMs: event.duration_ms as number,
      });
      if (conv !== null && conv === openConversation()) set({ activeToolCall: null });
    },

    onMessagePersisted(turnId, conv, userMessageId) {
      const orphan = orphans.get(turnId);
      const turn = optimisticTurn(turnId);
      const messageId = orphan?.messageId ?? turn?.messageId;
      if (!messageId) return;
      if (orphan) orphan.persisted = true;
      clearWatchdog(messageId);
      const target = conv ?? turn?.conversationId ?? null;
      if (target !== null && target !== openConversation()) {
        useTabStore.getState().setSessionMessageStatus(target, messageId, 'sent');
        return;
      }
      const patch: Partial<ChatMessage> = { status: 'sent' };
      if (userMessageId !== null) patch.id = String(userMessageId);
      patchMessage(messageId, patch);
      if (orphan && userMessageId !== null) orphan.messageId = String(userMessageId);
    },

    onConversationStarted(conv) {
      const conversations = useConversationsStore.getState();
      if (conversations.currentConvId === null) {
        conversations.adoptConversation(conv);
        void conversations.loadConversations();
      }
      if (conv === openConversation()) {
        if (!get().isStreaming || get().error !== null) set({ isStreaming: true, error: null });
      }
    },

    onResult(named, event, turnId, context) {
      if (orphans.has(turnId)) {
        settleOrphan(turnId, event);
        return;
      }
      const conversations = useConversationsStore.getState();
      if (!context.own) {
        // Another window's turn: its conversation is read again when it is open and idle here.
        if (named !== null && named === conversations.currentConvId && !get().isStreaming)
          void get().loadMessages(named);
        void conversations.loadConversations();
        return;
      }
      const timer = cancelTimers.get(turnId);
      if (timer !== undefined) clearTimeout(timer);
      cancelTimers.delete(turnId);
      const turn = optimisticTurn(turnId);
      dropOptimisticTurn(turnId);
      // A turn refused before it began names no conversation: it is the one it was sent to.
      const conv = named ?? turn?.conversationId ?? null;
      const running = conv !== null ? useRuntimeTurnStore.getState().activeTurns[conv] : undefined;
      if (running !== undefined && running !== turnId) {
        // Refused because another turn of the conversation is running: that one goes on untouched.
        if (turn) setStatus(turn.messageId, 'failed', conv);
        if (conv === openConversation()) {
          set({ error: (typeof event.result === 'string' && event.result) || 'runtime error' });
        }
        return;
      }
      const live = conv !== null ? liveStreams.get(conv) : undefined;
      if (conv !== null) liveStreams.delete(conv);
      const open = openConversation();
      const isOpen = conv !== null ? conv === open : open === null;

      if (event.subtype === 'error' || event.is_error === true) {
        if (isOpen) {
          set({
            isStreaming: false,
            streamingContent: '',
            typingIndicator: false,
            activeToolCall: null,
            error: (typeof event.result === 'string' && event.result) || 'runtime error',
          });
        } else if (conv !== null && tabIsOpen(conv)) {
          useTabStore.getState().invalidateSession(conv);
        }
        if (turn) {
          const shown = isOpen ? get().messages.find((m) => m.id === turn.messageId) : undefined;
          if (!shown || shown.status !== 'sent') {
            setStatus(turn.messageId, 'failed', conv);
            if (isOpen) get().recoverDraft(turn.savedDraft);
          }
        }
        return;
      }

      const model = typeof event.model === 'string' && event.model ? { model: event.model } : {};
      // A stopped answer is kept, and shown as stopped.
      const shape: Partial<ChatMessage> = {
        ...model,
        ...(event.subtype === 'cancelled' ? { stopped: true } : {}),
      };
      if (isOpen) {
        let content = live ?? get().streamingContent;
        if (!content && event.subtype === 'success' && typeof event.result === 'string')
          content = event.result;
        // With the backend's id the reply keeps its id when the conversation is loaded again.
        const serverId = positiveInteger(event.message_id);
        finishOpenStream(content, serverId !== null ? { ...shape, id: String(serverId) } : shape);
      } else if (conv !== null) {
        useTabStore.getState().finalizeSessionStream(conv);
      }
      if (turn) setStatus(turn.messageId, 'sent', conv);
      if (conv !== null && isContextStats(event.context_stats)) {
        useTokenUsageStore.getState().setConversationContextStats(conv, event.context_stats);
      }
      const usage = isRecord(event.usage) ? event.usage : {};
      const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
      const input = n(usage.input_tokens);
      const output = n(usage.output_tokens);
      const cached = n(usage.cached_tokens);
      const cost = n(event.cost_usd);
      if (input || output || cached || cost) {
        useTokenUsageStore.getState().recordMessage({
          role: 'assistant',
          tokens: output,
          inputTokens: input,
          outputTokens: output,
          cachedTokens: cached,
          costUsd: cost,
          ...model,
          ...(conv !== null ? { conversationId: conv } : {}),
        });
        setLastAssistantUsage(conv, output, cost);
      }
      void conversations.loadConversations();
    },

    onNotice(subtype, payload) {
      if (subtype === 'screen_context') showScreenContextToast(payload);
      else if (subtype === 'attachment_images') showAttachmentImagesToast(payload);
    },

    onConnectionLost(turns, conversations) {
      const open = openConversation();
      // Messages the server never confirmed failed with the connection; their text goes back to the input.
      for (const turn of turns) {
        const shown =
          turn.conversationId === open ? get().messages.find((m) => m.id === turn.messageId) : undefined;
        if (shown) {
          if (shown.status === 'sending') {
            setStatus(turn.messageId, 'failed');
            get().recoverDraft(turn.savedDraft);
          }
        } else if (turn.conversationId !== null) {
          clearWatchdog(turn.messageId);
          useTabStore.getState().invalidateSession(turn.conversationId);
        }
      }
      for (const conv of conversations) {
        liveStreams.delete(conv);
        if (conv === open) {
          // The backend keeps what was shown so far; so does the message list.
          finishOpenStream(get().streamingContent, {}, false);
          set({ error: 'connectionLost' });
        } else if (tabIsOpen(conv)) {
          useTabStore.getState().invalidateSession(conv);
        }
      }
      if (turns.some((t) => t.conversationId === null) && open === null && get().isStreaming) {
        set({ isStreaming: false, streamingContent: '', error: 'connectionLost' });
      }
    },
  };

  runtimeHandler = handler;

  return {
    ...INITIAL,
    currentDraft: storedDraft(),

    async loadMessages(conversationId) {
      const ticket = messagesGuard.begin();
      messagesController?.abort();
      const controller = new AbortController();
      messagesController = controller;
      set({ messagesLoading: true });
      try {
        const raw = await apiFetch<unknown>(
          `/api/conversations/${encodeURIComponent(conversationId)}/messages`,
          {
            signal: controller.signal,
          },
        );
        if (!ticket.isCurrent()) return;
        const loaded = normalizeMessages(raw);
        // A reload of the open conversation keeps the messages the server does not have.
        const sameConversation = conversationId === openConversation();
        const local = sameConversation
          ? unknownToServer(
              loaded,
              get().messages.filter((m) => !isPersisted(m)),
            )
          : [];
        set({ messages: [...loaded, ...local], messagesLoading: false, error: null });
        const live = liveStreams.get(conversationId);
        if (sameConversation && live !== undefined) set({ streamingContent: live, isStreaming: true });
      } catch (err) {
        if (!ticket.isCurrent() || controller.signal.aborted) return;
        console.warn('[chat] messages could not be loaded', err);
        // A failed reload of the conversation on screen keeps what is shown.
        const keep = conversationId === openConversation() && get().messages.length > 0;
        set({
          ...(keep ? {} : { messages: [] }),
          messagesLoading: false,
          error: 'loadMessagesFailed',
        });
      } finally {
        if (messagesController === controller) messagesController = null;
      }
    },

    async sendMessage(text, conversationId, model, attachmentIds, options) {
      try {
        return sendNew({
          message: text,
          conversationId,
          model,
          attachmentIds,
          options: options ?? settingsFields(),
        });
      } catch (err) {
        console.error('[chat] send failed', err);
        return false;
      }
    },

    async sendAgentMessage(text, conversationId, model, agent) {
      try {
        const busy =
          (conversationId !== null && transportOf(conversationId) !== null) ||
          isTaskForceBusy(useAgentStore.getState().activeTaskForce);
        const options = agentOptions(agent);
        if (busy) {
          // Still shown, as failed, with the draft back.
          const savedDraft = get().currentDraft || text;
          const id = randomUuid();
          set((s) => ({
            messages: [
              ...s.messages,
              { id, role: 'user', content: text, created_at: nowIso(), status: 'failed' as const },
            ],
            error: 'sendFailed',
          }));
          get().recoverDraft(savedDraft);
          return false;
        }
        return sendNew({ message: text, conversationId, model, options: {}, agent: { agent: options } });
      } catch (err) {
        console.error('[chat] agent send failed', err);
        return false;
      }
    },

    async retryAgentRun(taskId, conversationId, taskText) {
      if (transportOf(conversationId) !== null) return false;
      const force = useAgentStore.getState().taskForceHistory.find((f) => f.taskId === taskId);
      const agent: AgentOptions = force
        ? {
            mode: force.agentOrder.length > 1 ? 'multi' : 'single',
            role: force.agents[force.agentOrder[0]]?.role ?? 'researcher',
            ...(force.agentOrder.length > 1
              ? { roles: force.agentOrder.map((id) => force.agents[id].role) }
              : {}),
            max_steps: force.agents[force.agentOrder[0]]?.maxSteps ?? 10,
          }
        : { mode: 'single', role: 'researcher', max_steps: 10 };
      try {
        return sendNew({
          message: taskText,
          conversationId,
          options: {},
          agent: { agent, retryOf: taskId },
        });
      } catch (err) {
        console.error('[chat] agent retry failed', err);
        return false;
      }
    },

    async resendMessage(messageId, conversationId) {
      const failedOne = get().messages.find((m) => m.id === messageId);
      if (!failedOne || failedOne.status !== 'failed') return false;
      if (!(await readyForNewTurn(conversationId))) return false;
      const message = get().messages.find((m) => m.id === messageId);
      if (!message || message.status !== 'failed') return false;
      setStatus(messageId, 'sending');
      set({ isStreaming: true, error: null });
      const settings = settingsFields();
      const out: Outgoing = {
        message: message.content,
        conversationId,
        attachmentIds: message.attachments,
        options: settings,
      };
      const go = async () => {
        armWatchdog(messageId, conversationId, '');
        return sendAgain(out, messageId);
      };
      // The timed-out turn of this message may still answer; send again only once it is settled.
      for (const orphan of orphans.values()) {
        if (orphan.messageId === messageId) {
          orphan.resend = go;
          return true;
        }
      }
      legacyTimedOut.get(conversationId ?? '')?.delete(messageId);
      return go();
    },

    async retryLastAssistant(conversationId, model) {
      if (!(await readyForNewTurn(conversationId))) return false;
      const messages = get().messages;
      // The server answers again its own last question: questions it never received do not count.
      let lastUser = -1;
      for (let i = messages.length - 1; i >= 0 && lastUser === -1; i--) {
        if (messages[i].role === 'user' && isPersisted(messages[i])) lastUser = i;
      }
      if (lastUser === -1) return false;
      const message = messages[lastUser];
      const unsent = messages.slice(lastUser + 1).find((m) => m.role === 'user' && !isPersisted(m));
      if (unsent) get().recoverDraft(unsent.content);
      for (const m of messages.slice(lastUser + 1)) clearWatchdog(m.id);
      set({
        messages: messages.slice(0, lastUser + 1),
        isStreaming: true,
        streamingContent: '',
        error: null,
      });
      return sendAgain(
        { message: message.content, conversationId, model, options: settingsFields(), retry: true },
        message.id,
      );
    },

    async editAndResend(index, text, conversationId, model) {
      if (!get().messages[index]) return false;
      if (!(await readyForNewTurn(conversationId))) return false;
      // Messages before it stay as they were: a stopped answer only adds after it.
      const messages = get().messages;
      const old = messages[index];
      if (!old) return false;
      // The server counts only the messages it holds.
      const serverIndex = serverIndexOf(messages, index);
      const oldId = isPersisted(old) ? positiveInteger(old.id) : null;
      set({ messages: messages.slice(0, index) });
      return sendNew(
        {
          message: text,
          conversationId,
          model,
          options: settingsFields(),
          truncateFromIndex: serverIndex,
          ...(oldId !== null ? { truncateFromMessageId: oldId } : {}),
        },
        { isEdited: true },
      );
    },

    stopGenerating() {
      const conv = openConversation();
      const turnId =
        conv !== null ? useRuntimeTurnStore.getState().activeTurns[conv] : pendingNewConversationTurn();
      if (turnId) {
        if (cancelRuntimeTurn(turnId)) {
          // The `result` ends the turn; if it never comes, the turn ends here.
          const old = cancelTimers.get(turnId);
          if (old !== undefined) clearTimeout(old);
          cancelTimers.set(
            turnId,
            setTimeout(() => {
              cancelTimers.delete(turnId);
              const stillOpen =
                Object.values(useRuntimeTurnStore.getState().activeTurns).includes(turnId) ||
                pendingNewConversationTurn() === turnId;
              if (!stillOpen) return;
              const turnConv = conv;
              endTurnLocally(turnId, turnConv);
              handler.onResult?.(
                turnConv,
                {
                  type: 'result',
                  subtype: 'cancelled',
                  is_error: false,
                  result: '',
                  model: '',
                  conv_id: null,
                  usage: { input_tokens: 0, output_tokens: 0 },
                },
                turnId,
                { turnId, own: true } satisfies TurnContext,
              );
            }, CANCEL_RESULT_TIMEOUT_MS),
          );
          return;
        }
        set({ isStreaming: false, error: 'connectionLost' });
        return;
      }
      sendRealtime({ type: 'stop' });
      const content = (conv !== null ? liveStreams.get(conv) : undefined) ?? get().streamingContent;
      if (conv !== null) {
        liveStreams.delete(conv);
        setTransport(conv, null);
      }
      if (legacyInactivity !== null) clearTimeout(legacyInactivity);
      legacyInactivity = null;
      legacyNewPending = false;
      finishOpenStream(content, { stopped: true });
      // Chunks the backend sent before it saw the stop still belong to the kept answer.
      const kept = content ? get().messages[get().messages.length - 1] : undefined;
      stoppedLegacy.set(conv ?? '', kept?.id ?? null);
    },

    async rateMessage(index, rating) {
      const conv = openConversation();
      const messages = get().messages;
      const target = messages[index];
      const convNumber = positiveInteger(conv);
      if (!target || !isPersisted(target) || convNumber === null) return false;
      try {
        await apiFetch('/api/chat/rate', {
          method: 'POST',
          body: JSON.stringify({
            conversation_id: convNumber,
            message_index: serverIndexOf(messages, index),
            rating,
          }),
        });
        return true;
      } catch (err) {
        showToast(errorText(err, translate('operationFailed')), 'error');
        return false;
      }
    },

    setDraft(text) {
      storeDraft(text);
      set({ currentDraft: text });
    },

    recoverDraft(text) {
      if (!text || get().currentDraft) return;
      storeDraft(text);
      set({ currentDraft: text });
    },

    clearMessages() {
      messagesGuard.invalidate();
      set({ ...CLEARED });
    },

    appendStreamChunk(text) {
      set((s) => ({ streamingContent: s.streamingContent + text }));
    },

    finalizeStream() {
      const conv = openConversation();
      const content = (conv !== null ? liveStreams.get(conv) : undefined) ?? get().streamingContent;
      if (conv !== null) liveStreams.delete(conv);
      finishOpenStream(content);
    },

    markSent() {
      markSendingSent();
    },

    setMessageStatus(messageId, status) {
      setStatus(messageId, status);
    },

    setError(error) {
      if (error === null) {
        set({ error: null });
        return;
      }
      const messages = get().messages;
      for (const m of messages) if (m.status === 'sending') clearWatchdog(m.id);
      set({
        error,
        isStreaming: false,
        typingIndicator: false,
        messages: messages.some((m) => m.status === 'sending')
          ? messages.map((m) => (m.status === 'sending' ? { ...m, status: 'failed' as const } : m))
          : messages,
      });
    },

    setTyping(typing) {
      set({ typingIndicator: typing });
    },

    setToolCall(call) {
      set({ activeToolCall: call });
    },

    addToolCall(entry) {
      set((s) => ({ toolCallHistory: [...s.toolCallHistory, entry].slice(-MAX_TOOL_HISTORY) }));
    },

    updateToolCall(id, patch) {
      set((s) => ({ toolCallHistory: s.toolCallHistory.map((e) => (e.id === id ? { ...e, ...patch } : e)) }));
    },

    clearToolCallHistory() {
      set({ toolCallHistory: [] });
    },

    setCodeReviewResult(result) {
      set({ codeReviewResult: result });
    },
  };
});

function agentOptions(agent: AgentSendOptions): AgentOptions {
  const driver = agent.driver && agent.driver !== 'builtin' ? agent.driver : undefined;
  const driverMode = driver ? (agent.driver_mode ?? 'read_only') : undefined;
  const isolate = agent.mode === 'multi' && agent.isolation === true && !driver;
  const writing = driverMode === 'workspace_write' || isolate;
  return {
    mode: agent.mode,
    role: agent.role,
    ...(agent.mode === 'multi' ? { roles: agent.roles ?? [], models: agent.models ?? {} } : {}),
    max_steps: agent.maxSteps ?? 10,
    ...(driver ? { driver, driver_mode: driverMode } : {}),
    ...(isolate ? { isolate_worktrees: true } : {}),
    ...(writing && agent.repo_path ? { repo_path: agent.repo_path } : {}),
  };
}

/** The main window's runtime handler (installed by the chat's realtime activation). */
export function installMainRuntimeHandler(): () => void {
  setRuntimeHandler(runtimeHandler);
  return () => setRuntimeHandler(null);
}

// -- the legacy protocol -----------------------------------------------------------

function restartLegacyInactivity(): void {
  if (legacyInactivity !== null) clearTimeout(legacyInactivity);
  legacyInactivity = setTimeout(() => {
    legacyInactivity = null;
    if (useChatStore.getState().isStreaming) useChatStore.getState().finalizeStream();
  }, LEGACY_INACTIVITY_MS);
}

function namedConversation(message: Record<string, unknown>): string | null {
  const id = message.conversation_id;
  return typeof id === 'number' || (typeof id === 'string' && id !== '') ? String(id) : null;
}

/** A late legacy answer marks the messages the watchdog failed as sent. */
function settleLegacyTimeouts(conv: string | null): void {
  const key = conv ?? '';
  const ids = legacyTimedOut.get(key);
  if (!ids?.size) return;
  legacyTimedOut.delete(key);
  const store = useChatStore.getState();
  for (const id of ids) store.setMessageStatus(id, 'sent');
}

/**
 * Whether this window sent the legacy message being answered in the conversation. Another window's
 * answer (the quick-action panel's) is not adopted here: without its question it would stand
 * where the server has two messages.
 */
function ownLegacyTurn(conv: string | null): boolean {
  if (conv === null) return legacyNewPending;
  return (
    transportOf(conv) === 'legacy' ||
    stoppedLegacy.has(conv) ||
    legacyTimedOut.has(conv) ||
    (legacyNewPending && openConversation() === conv)
  );
}

export function handleLegacyChunk(message: Record<string, unknown>): void {
  const text = typeof message.content === 'string' ? message.content : '';
  restartLegacyInactivity();
  let named = namedConversation(message);
  const conversations = useConversationsStore.getState();
  if (named !== null && conversations.currentConvId === null && legacyNewPending) {
    adoptLegacyConversation(named);
  }
  const open = openConversation();
  if (named === null) named = open;
  if (!ownLegacyTurn(named)) return;
  const stopped = stoppedLegacy.get(named ?? '');
  if (stopped !== undefined) {
    if (named === open) appendToStoppedAnswer(named, stopped, text);
    return;
  }
  if (named !== null && named !== open) {
    // Another conversation's answer never touches the open one.
    liveStreams.set(named, (liveStreams.get(named) ?? '') + text);
    if (useTabStore.getState().openTabs.includes(named))
      useTabStore.getState().appendChunkToSession(named, text);
    return;
  }
  const store = useChatStore.getState();
  store.markSent();
  settleLegacyTimeouts(open);
  const next =
    (open !== null ? (liveStreams.get(open) ?? store.streamingContent) : store.streamingContent) + text;
  if (open !== null) liveStreams.set(open, next);
  useChatStore.setState(
    store.isStreaming ? { streamingContent: next } : { streamingContent: next, isStreaming: true },
  );
}

/** A late chunk of a stopped legacy answer extends the partial answer that was kept. */
function appendToStoppedAnswer(conv: string | null, messageId: string | null, text: string): void {
  const messages = useChatStore.getState().messages;
  const index = messageId === null ? -1 : messages.findIndex((m) => m.id === messageId);
  if (index === -1) {
    const reply: ChatMessage = { id: randomUuid(), role: 'assistant', content: text, created_at: nowIso() };
    stoppedLegacy.set(conv ?? '', reply.id);
    useChatStore.setState({ messages: [...messages, reply] });
    return;
  }
  const next = messages.slice();
  next[index] = { ...messages[index], content: messages[index].content + text };
  useChatStore.setState({ messages: next });
}

function adoptLegacyConversation(conv: string): void {
  legacyNewPending = false;
  setTransport(conv, 'legacy');
  const conversations = useConversationsStore.getState();
  if (conversations.currentConvId === null) {
    conversations.adoptConversation(conv);
    const timedOut = legacyTimedOut.get('');
    if (timedOut) {
      legacyTimedOut.delete('');
      legacyTimedOut.set(conv, timedOut);
    }
  }
}

export function handleLegacyConversationCreated(message: Record<string, unknown>): void {
  const conv = namedConversation(message);
  if (conv === null) return;
  // The turn that created the conversation keeps its messages: the id is adopted, nothing is cleared.
  if (legacyNewPending || openConversation() === null) adoptLegacyConversation(conv);
  void useConversationsStore.getState().loadConversations();
}

export function handleLegacyDone(message: Record<string, unknown>): void {
  const open = openConversation();
  const conv = namedConversation(message) ?? open;
  if (!ownLegacyTurn(conv)) {
    // Another window's answer: the open conversation is read again as the server holds it.
    if (conv !== null && conv === open && !useChatStore.getState().isStreaming) {
      void useChatStore.getState().loadMessages(conv);
    }
    void useConversationsStore.getState().loadConversations();
    return;
  }
  if (conv !== null) setTransport(conv, null);
  if (legacyInactivity !== null) clearTimeout(legacyInactivity);
  legacyInactivity = null;
  const store = useChatStore.getState();
  if (conv !== null && conv !== open) {
    liveStreams.delete(conv);
    if (useTabStore.getState().sessions[conv]) useTabStore.getState().finalizeSessionStream(conv);
  } else {
    settleLegacyTimeouts(open);
    const serverId = positiveInteger(message.message_id);
    const content = (open !== null ? liveStreams.get(open) : undefined) ?? store.streamingContent;
    if (open !== null) liveStreams.delete(open);
    store.markSent();
    const extra: Partial<ChatMessage> = {};
    if (typeof message.model === 'string' && message.model) extra.model = message.model;
    const messages = content
      ? [
          ...useChatStore.getState().messages,
          {
            id: serverId !== null ? String(serverId) : randomUuid(),
            role: 'assistant' as const,
            content,
            created_at: nowIso(),
            ...extra,
          },
        ]
      : useChatStore.getState().messages;
    useChatStore.setState({
      messages,
      streamingContent: '',
      isStreaming: false,
      typingIndicator: false,
      activeToolCall: null,
    });
  }
  if (conv !== null && isContextStats(message.context_stats)) {
    useTokenUsageStore.getState().setConversationContextStats(conv, message.context_stats);
  }
  const usage = isRecord(message.usage) ? message.usage : null;
  if (usage) {
    const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const tokens = typeof usage.total_tokens === 'number' ? n(usage.total_tokens) : n(usage.output_tokens);
    const cost = n(usage.cost_usd ?? message.cost_usd);
    const target = conv !== null && conv !== open ? conv : open;
    if (target !== null && target !== open) {
      useTabStore.getState().updateSessionLastAssistantUsage(target, tokens, cost);
    } else {
      const messages = useChatStore.getState().messages;
      const index = messages.map((m) => m.role).lastIndexOf('assistant');
      if (index !== -1) {
        const next = messages.slice();
        next[index] = { ...messages[index], tokens, costUsd: cost };
        useChatStore.setState({ messages: next });
      }
    }
    useTokenUsageStore.getState().recordMessage({
      role: 'assistant',
      tokens,
      inputTokens: n(usage.input_tokens),
      outputTokens: n(usage.output_tokens),
      cachedTokens: n(usage.cached_tokens),
      costUsd: cost,
      ...(conv !== null ? { conversationId: conv } : {}),
    });
  }
  void useConversationsStore.getState().loadConversations();
}

export function handleLegacyError(message: Record<string, unknown>): string {
  const text = typeof message.message === 'string' && message.message ? message.message : 'wsError';
  const named = namedConversation(message);
  const open = openConversation();
  if (named !== null && named !== open) {
    setTransport(named, null);
    liveStreams.delete(named);
    if (useTabStore.getState().sessions[named]) useTabStore.getState().invalidateSession(named);
    return text;
  }
  if (open !== null) {
    setTransport(open, null);
    liveStreams.delete(open);
  }
  legacyNewPending = false;
  if (legacyInactivity !== null) clearTimeout(legacyInactivity);
  legacyInactivity = null;
  useChatStore.getState().setError(text);
  useChatStore.setState({ streamingContent: '' });
  return text;
}

/** Forgets the window's in-flight chat bookkeeping (a change of user). */
function resetChatModuleState(): void {
  for (const timer of watchdogs.values()) clearTimeout(timer);
  watchdogs.clear();
  for (const orphan of orphans.values()) clearTimeout(orphan.timer);
  orphans.clear();
  for (const timer of cancelTimers.values()) clearTimeout(timer);
  cancelTimers.clear();
  if (legacyInactivity !== null) clearTimeout(legacyInactivity);
  legacyInactivity = null;
  liveStreams.clear();
  legacyTimedOut.clear();
  stoppedLegacy.clear();
  legacyNewPending = false;
}

export function resetChatStore(): void {
  resetChatModuleState();
  messagesGuard.invalidate();
  messagesController?.abort();
  useChatStore.setState({ ...INITIAL, currentDraft: '' });
}

registerUserScopedStore('chat', resetChatStore);

// A conversation opened again while its answer is still arriving shows that answer.
useConversationsStore.subscribe((state, previous) => {
  const conv = state.currentConvId;
  if (conv === previous.currentConvId || conv === null) return;
  const live = liveStreams.get(conv);
  if (live !== undefined || transportOf(conv) !== null) {
    useChatStore.setState({ isStreaming: true, streamingContent: live ?? '' });
  }
});

registerChatPeers({
  snapshot: (): ChatSnapshot => {
    const { messages, streamingContent, isStreaming } = useChatStore.getState();
    return { messages, streamingContent, isStreaming };
  },
  restore: (snapshot) => {
    messagesGuard.invalidate();
    useChatStore.setState({
      messages: snapshot.messages as ChatMessage[],
      streamingContent: snapshot.streamingContent,
      isStreaming: snapshot.isStreaming,
      error: null,
      typingIndicator: false,
      activeToolCall: null,
      toolCallHistory: [],
    });
  },
  clear: () => useChatStore.getState().clearMessages(),
  loadMessages: (id) => useChatStore.getState().loadMessages(id),
  currentConversationId: () => useConversationsStore.getState().currentConvId,
  setCurrentConversationId: (id) => useConversationsStore.setState({ currentConvId: id }),
  createConversation: async () => {
    const created = await apiFetch<unknown>('/api/conversations', { method: 'POST', body: '{}' });
    if (!isRecord(created) || (typeof created.id !== 'number' && typeof created.id !== 'string')) {
      throw new Error(translate('operationFailed'));
    }
    void useConversationsStore.getState().loadConversations();
    return String(created.id);
  },
});

// -- selector hooks -------------------------------------------------------------------

export function useChatMessages() {
  return useChatStore(
    useShallow((s) => ({
      messages: s.messages,
      messagesLoading: s.messagesLoading,
      loadMessages: s.loadMessages,
    })),
  );
}

export function useChatStreaming() {
  return useChatStore(
    useShallow((s) => ({
      isStreaming: s.isStreaming,
      streamingContent: s.streamingContent,
      typingIndicator: s.typingIndicator,
      activeToolCall: s.activeToolCall,
      error: s.error,
    })),
  );
}

export function useChatActions() {
  return useChatStore(
    useShallow((s) => ({
      sendMessage: s.sendMessage,
      stopGenerating: s.stopGenerating,
      appendStreamChunk: s.appendStreamChunk,
      finalizeStream: s.finalizeStream,
      setError: s.setError,
      setTyping: s.setTyping,
      setToolCall: s.setToolCall,
      addToolCall: s.addToolCall,
      updateToolCall: s.updateToolCall,
    })),
  );
}

export function useChatInput() {
  return useChatStore(
    useShallow((s) => ({
      currentDraft: s.currentDraft,
      isStreaming: s.isStreaming,
      setDraft: s.setDraft,
      sendMessage: s.sendMessage,
      stopGenerating: s.stopGenerating,
    })),
  );
}
