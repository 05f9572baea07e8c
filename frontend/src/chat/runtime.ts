import { create } from 'zustand';
import { registerUserScopedStore } from '../api/userScopedState';
import { getLanguage } from '../i18n';
import { sendWebSocketOnly, type RealtimeMessage } from '../realtime/channel';
import { isRecord } from '../util/storage';
import { isTaskForceBusy, useAgentStore } from './agentStore';
import { positiveInteger, randomUuid } from './types';

// The turn-based chat protocol `runtime.v1`: what the server announced, which
// transport each conversation's turn uses, the optimistic turns not yet
// confirmed, validation of the server's frames and their bookkeeping. What a
// frame means for the visible chat is up to the installed handler.

export const RUNTIME_PROTOCOL = 'runtime.v1';

export type Transport = 'runtime' | 'legacy';

export interface ServerCapabilities {
  runtimeChat: string | null;
  runtimeAgent: string | null;
  browser: { available: boolean; reason: string } | null;
}

export interface OptimisticTurn {
  turnId: string;
  messageId: string;
  conversationId: string | null;
  savedDraft: string;
}

export interface PendingApproval {
  approvalId: string;
  turnId: string;
  conversationId: string;
  toolName: string;
  args: unknown;
  timeoutS: number | null;
  requestedAt: number;
}

// -- the turn store ------------------------------------------------------------

interface RuntimeTurnState {
  /** Conversation id → turn id. */
  activeTurns: Record<string, string>;
  /** Approval id → approval. */
  pendingApprovals: Record<string, PendingApproval>;
  /** False when the conversation already has another turn (a protocol mismatch). */
  startTurn: (conversationId: string, turnId: string) => boolean;
  /** Ends the turn and drops its approvals. */
  endTurn: (turnId: string) => void;
  addApproval: (approval: PendingApproval) => void;
  removeApproval: (approvalId: string) => void;
  /** Drops approvals whose time-out has passed. */
  dropExpiredApprovals: (now?: number) => void;
  reset: () => void;
}

export const useRuntimeTurnStore = create<RuntimeTurnState>()((set, get) => ({
  activeTurns: {},
  pendingApprovals: {},
  startTurn(conversationId, turnId) {
    const current = get().activeTurns[conversationId];
    if (current !== undefined && current !== turnId) return false;
    if (current !== turnId) set((s) => ({ activeTurns: { ...s.activeTurns, [conversationId]: turnId } }));
    return true;
  },
  endTurn(turnId) {
    const { activeTurns, pendingApprovals } = get();
    const turns = Object.fromEntries(Object.entries(activeTurns).filter(([, t]) => t !== turnId));
    const approvals = Object.fromEntries(
      Object.entries(pendingApprovals).filter(([, a]) => a.turnId !== turnId),
    );
    set({ activeTurns: turns, pendingApprovals: approvals });
  },
  addApproval(approval) {
    set((s) => ({ pendingApprovals: { ...s.pendingApprovals, [approval.approvalId]: approval } }));
  },
  removeApproval(approvalId) {
    const rest = { ...get().pendingApprovals };
    delete rest[approvalId];
    set({ pendingApprovals: rest });
  },
  dropExpiredApprovals(now = Date.now()) {
    const approvals = get().pendingApprovals;
    const kept = Object.fromEntries(
      Object.entries(approvals).filter(
        ([, a]) => a.timeoutS === null || a.requestedAt + a.timeoutS * 1000 > now,
      ),
    );
    if (Object.keys(kept).length !== Object.keys(approvals).length) set({ pendingApprovals: kept });
  },
  reset() {
    set({ activeTurns: {}, pendingApprovals: {} });
  },
}));

/** Seconds left of an approval with a time-out, never below 0. */
export function approvalSecondsLeft(approval: PendingApproval, now = Date.now()): number | null {
  if (approval.timeoutS === null) return null;
  return Math.max(0, Math.ceil((approval.requestedAt + approval.timeoutS * 1000 - now) / 1000));
}

// -- module state --------------------------------------------------------------

let capabilities: ServerCapabilities = { runtimeChat: null, runtimeAgent: null, browser: null };
const transports = new Map<string, Transport>();
let pendingNewTurn: string | null = null;
const optimisticTurns = new Map<string, OptimisticTurn>();

export function setRuntimeCapabilities(message: Record<string, unknown>): void {
  const name = (value: unknown) => (typeof value === 'string' && value ? value : null);
  const browser = isRecord(message.browser)
    ? { available: message.browser.available === true, reason: String(message.browser.reason ?? '') }
    : null;
  capabilities = {
    runtimeChat: name(message.runtime_chat),
    runtimeAgent: name(message.runtime_agent),
    browser,
  };
  for (const [key, value] of [
    ['runtime_chat', capabilities.runtimeChat],
    ['runtime_agent', capabilities.runtimeAgent],
  ] as const) {
    if (value !== null && value !== RUNTIME_PROTOCOL) {
      console.info(`[runtime] the server speaks ${key} ${value}; using the legacy chat`);
    }
  }
}

export function serverCapabilities(): ServerCapabilities {
  return capabilities;
}

export const runtimeChatAvailable = () => capabilities.runtimeChat === RUNTIME_PROTOCOL;
export const runtimeAgentAvailable = () => capabilities.runtimeAgent === RUNTIME_PROTOCOL;

export function transportOf(conversationId: string | null): Transport | null {
  return conversationId === null ? null : (transports.get(conversationId) ?? null);
}

export function setTransport(conversationId: string, transport: Transport | null): void {
  if (transport === null) transports.delete(conversationId);
  else transports.set(conversationId, transport);
}

export function pendingNewConversationTurn(): string | null {
  return pendingNewTurn;
}

export function optimisticTurn(turnId: string): OptimisticTurn | undefined {
  return optimisticTurns.get(turnId);
}

export function dropOptimisticTurn(turnId: string): void {
  optimisticTurns.delete(turnId);
}

export function optimisticTurnOfMessage(messageId: string): OptimisticTurn | undefined {
  for (const turn of optimisticTurns.values()) if (turn.messageId === messageId) return turn;
  return undefined;
}

/** Whether this window started the turn (frames of other windows' turns reach every socket of the user). */
export function isOwnTurn(turnId: string): boolean {
  return (
    optimisticTurns.has(turnId) ||
    pendingNewTurn === turnId ||
    Object.values(useRuntimeTurnStore.getState().activeTurns).includes(turnId)
  );
}

/** Ends a turn on this side: its approvals, transport and pending-new mark go with it. */
export function endTurnLocally(turnId: string, conversationId: string | null): void {
  useRuntimeTurnStore.getState().endTurn(turnId);
  if (pendingNewTurn === turnId) pendingNewTurn = null;
  if (conversationId !== null && !useRuntimeTurnStore.getState().activeTurns[conversationId]) {
    transports.delete(conversationId);
  }
}

/** Forgets everything the server's connection carried; answers the optimistic turns it had. */
export function forgetConnectionState(): OptimisticTurn[] {
  const turns = [...optimisticTurns.values()];
  capabilities = { runtimeChat: null, runtimeAgent: null, browser: null };
  transports.clear();
  pendingNewTurn = null;
  optimisticTurns.clear();
  useRuntimeTurnStore.getState().reset();
  return turns;
}

// Another user's turns, approvals and optimistic messages are none of the next user's business.
registerUserScopedStore('runtimeTurns', () => {
  forgetConnectionState();
});

// -- sending -------------------------------------------------------------------

export interface RuntimeChatFields {
  message: string;
  conversationId: string | null;
  modelName?: string;
  mode?: string;
  thinkingMode?: string;
  thinkingIntensity?: number;
  attachmentIds?: number[];
  includeScreenContext?: boolean;
  retry?: boolean;
  truncateFromMessageId?: number;
  truncateFromIndex?: number;
}

export interface AgentOptions {
  mode: 'single' | 'multi';
  role: string;
  roles?: string[];
  models?: Record<string, string> | string[];
  max_steps: number;
  driver?: string;
  driver_mode?: string;
  isolate_worktrees?: boolean;
  repo_path?: string;
}

export interface RuntimeAgentFields {
  message: string;
  conversationId: string | null;
  modelName?: string;
  agent: AgentOptions;
  retryOf?: string;
}

function withoutEmpty(frame: Record<string, unknown>): RealtimeMessage {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(frame)) {
    if (value === undefined || value === null) continue;
    out[key] = value;
  }
  return out as RealtimeMessage;
}

function conversationNumber(conversationId: string | null): number | undefined {
  return positiveInteger(conversationId) ?? undefined;
}

function modelField(model: string | undefined): string | undefined {
  return model && model !== 'auto' ? model : undefined;
}

/**
 * Sends the frame of a new turn; on success the turn is recorded (optimistic
 * record, active turn or pending new-conversation turn, transport). Answers the
 * turn id, or null when the socket is not open.
 */
function sendTurnFrame(
  frame: RealtimeMessage,
  turnId: string,
  conversationId: string | null,
  messageId: string,
  savedDraft: string,
): string | null {
  if (!sendWebSocketOnly(frame)) return null;
  optimisticTurns.set(turnId, { turnId, messageId, conversationId, savedDraft });
  if (conversationId !== null) {
    useRuntimeTurnStore.getState().startTurn(conversationId, turnId);
    transports.set(conversationId, 'runtime');
  } else {
    pendingNewTurn = turnId;
  }
  return turnId;
}

export function sendRuntimeChat(
  fields: RuntimeChatFields,
  messageId: string,
  savedDraft: string,
): string | null {
  const turnId = randomUuid();
  const frame = withoutEmpty({
    type: 'runtime_chat',
    message: fields.message,
    conversation_id: conversationNumber(fields.conversationId),
    model_name: modelField(fields.modelName),
    turn_id: turnId,
    mode: fields.mode,
    thinking_mode: fields.thinkingMode,
    thinking_intensity: fields.thinkingIntensity,
    attachment_ids: fields.attachmentIds && fields.attachmentIds.length ? fields.attachmentIds : undefined,
    include_screen_context: fields.includeScreenContext ? true : undefined,
    retry: fields.retry ? true : undefined,
    truncate_from_message_id: fields.truncateFromMessageId,
    truncate_from_index: fields.truncateFromIndex,
    locale: getLanguage(),
  });
  return sendTurnFrame(frame, turnId, fields.conversationId, messageId, savedDraft);
}

export function sendRuntimeAgent(
  fields: RuntimeAgentFields,
  messageId: string,
  savedDraft: string,
): string | null {
  const turnId = randomUuid();
  const frame = withoutEmpty({
    type: 'runtime_agent',
    message: fields.message,
    conversation_id: conversationNumber(fields.conversationId),
    model_name: modelField(fields.modelName),
    turn_id: turnId,
    agent: withoutEmpty({ ...fields.agent }),
    retry_of: fields.retryOf,
    locale: getLanguage(),
  });
  return sendTurnFrame(frame, turnId, fields.conversationId, messageId, savedDraft);
}

export function cancelRuntimeTurn(turnId: string): boolean {
  return sendWebSocketOnly({ type: 'runtime_cancel', turn_id: turnId });
}

/** Answers an approval; it leaves the list only when the answer went out. */
export function answerRuntimeApproval(approvalId: string, allowed: boolean): boolean {
  const approval = useRuntimeTurnStore.getState().pendingApprovals[approvalId];
  if (!approval) return false;
  const sent = sendWebSocketOnly({
    type: 'runtime_approval',
    turn_id: approval.turnId,
    approval_id: approvalId,
    allowed,
  });
  if (sent) useRuntimeTurnStore.getState().removeApproval(approvalId);
  return sent;
}

// -- frames --------------------------------------------------------------------

export interface RuntimeEvent {
  type: string;
  [field: string]: unknown;
}

export interface RuntimeFrame {
  turnId: string;
  /** The frame's conversation as text, when it names one. */
  conversationId: string | null;
  event: RuntimeEvent;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.length > 0;
const isText = (value: unknown): value is string => typeof value === 'string';
const isNum = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

const EVENT_RULES: Record<string, (e: Record<string, unknown>) => boolean> = {
  notice: (e) => isText(e.subtype) && 'payload' in e,
  text: (e) => isText(e.text),
  tool_call: (e) => isText(e.name) && nonEmpty(e.call_id) && e.status === 'running' && isNum(e.timestamp),
  tool_result: (e) =>
    isText(e.name) &&
    nonEmpty(e.call_id) &&
    ['completed', 'error', 'cancelled'].includes(e.status as string) &&
    isNum(e.timestamp) &&
    isNum(e.duration_ms) &&
    isText(e.result),
  tool_denied: (e) =>
    isText(e.name) &&
    nonEmpty(e.call_id) &&
    e.status === 'denied' &&
    isNum(e.timestamp) &&
    isNum(e.duration_ms) &&
    isText(e.reason),
  approval_request: (e) => nonEmpty(e.approval_id) && nonEmpty(e.turn_id) && isText(e.name),
  result: (e) =>
    ['success', 'cancelled', 'error', 'error_max_turns'].includes(e.subtype as string) &&
    typeof e.is_error === 'boolean' &&
    isText(e.result) &&
    isText(e.model) &&
    (e.conv_id === null || isNum(e.conv_id)) &&
    isRecord(e.usage) &&
    isNum(e.usage.input_tokens) &&
    isNum(e.usage.output_tokens),
};

/** The frame when it passes validation, else null (logged). */
export function validateRuntimeFrame(message: unknown): RuntimeFrame | null {
  const drop = (why: string) => {
    console.warn(`[runtime] frame dropped: ${why}`);
    return null;
  };
  if (!isRecord(message) || message.type !== 'runtime_event') return drop('not a runtime event');
  if (message.protocol !== RUNTIME_PROTOCOL) return drop('another protocol');
  if (!nonEmpty(message.turn_id)) return drop('no turn id');
  if (
    message.conversation_id !== undefined &&
    message.conversation_id !== null &&
    !isNum(message.conversation_id)
  ) {
    return drop('conversation id is not a number');
  }
  const event = message.event;
  if (!isRecord(event) || !isText(event.type)) return drop('no event');
  const rule = EVENT_RULES[event.type];
  if (!rule) return drop(`unknown event ${event.type}`);
  if (!rule(event)) return drop(`malformed ${event.type} event`);
  let conversationId: string | null = null;
  if (event.type === 'result' && isNum(event.conv_id)) conversationId = String(event.conv_id);
  else if (isNum(message.conversation_id)) conversationId = String(message.conversation_id);
  else {
    const active = Object.entries(useRuntimeTurnStore.getState().activeTurns).find(
      ([, t]) => t === message.turn_id,
    );
    if (active) conversationId = active[0];
  }
  return { turnId: message.turn_id, conversationId, event: event as RuntimeEvent };
}

// -- handler -------------------------------------------------------------------

export interface TurnContext {
  turnId: string;
  /** Started by this window. */
  own: boolean;
}

export interface RuntimeHandler {
  onText?(conversationId: string, text: string, context: TurnContext): void;
  onResult?(conversationId: string | null, event: RuntimeEvent, turnId: string, context: TurnContext): void;
  onToolCall?(conversationId: string | null, event: RuntimeEvent, context: TurnContext): void;
  onToolTerminal?(conversationId: string | null, event: RuntimeEvent, context: TurnContext): void;
  onApprovalRequest?(conversationId: string): void;
  onMessagePersisted?(turnId: string, conversationId: string | null, userMessageId: number | null): void;
  onConversationStarted?(conversationId: string): void;
  /** The optimistic turns and the conversations whose turns were in progress. */
  onConnectionLost?(turns: OptimisticTurn[], conversations: string[]): void;
  /** Informational notices (`screen_context`, `attachment_images`). */
  onNotice?(subtype: string, payload: unknown): void;
}

let handler: RuntimeHandler | null = null;
const eventListeners = new Set<(frame: RuntimeFrame) => void>();

export function setRuntimeHandler(next: RuntimeHandler | null): void {
  handler = next;
}

/** Every validated frame, after the handler saw it. */
export function subscribeRuntimeEvents(listener: (frame: RuntimeFrame) => void): () => void {
  eventListeners.add(listener);
  return () => {
    eventListeners.delete(listener);
  };
}

function call(name: string, fn: () => void): void {
  try {
    fn();
  } catch (err) {
    console.error(`[runtime] handler ${name} failed`, err);
  }
}

function agentStepMessage(agentId: string, event: RuntimeEvent): Record<string, unknown> {
  const step = isRecord(event.agent_step) ? event.agent_step : {};
  const textOf = (v: unknown) => (typeof v === 'string' ? v : '');
  const action = textOf(step.action);
  const observation = textOf(step.observation);
  const thought = textOf(step.thought);
  const type = action ? 'action' : observation ? 'observation' : 'thought';
  const input = step.action_input;
  const progressRaw = event.agent_progress ?? step.agent_progress;
  return {
    type: 'agent_step',
    agent_id: agentId,
    step: {
      type,
      content: type === 'observation' ? observation : thought,
      ...(action ? { tool: action } : {}),
      ...(input !== undefined && input !== null
        ? { tool_input: typeof input === 'string' ? input : JSON.stringify(input) }
        : {}),
      ...(observation ? { result_preview: observation.slice(0, 200) } : {}),
      ...(positiveInteger(step.step_num) ? { step_number: positiveInteger(step.step_num) } : {}),
    },
    ...(isNum(progressRaw) ? { progress: Math.min(1, Math.max(0, progressRaw)) } : {}),
  };
}

function validPlan(payload: Record<string, unknown>): boolean {
  if (!nonEmpty(payload.original_task) || !Array.isArray(payload.subtasks) || payload.subtasks.length === 0) {
    return false;
  }
  const ids = new Set<string>();
  for (const sub of payload.subtasks) {
    if (!isRecord(sub) || !nonEmpty(sub.id) || ids.has(sub.id)) return false;
    ids.add(sub.id);
    if (!nonEmpty(sub.role) || !nonEmpty(sub.display_name)) return false;
    if (!isText(sub.icon) || !isText(sub.description) || !isText(sub.model) || !isNum(sub.max_steps))
      return false;
    if (!Array.isArray(sub.depends_on) || !sub.depends_on.every(isText)) return false;
  }
  return true;
}

function forceOfTurn(turnId: string): boolean {
  return useAgentStore.getState().activeTaskForce?.taskId === turnId;
}

function handleNotice(frame: RuntimeFrame, context: TurnContext): void {
  const { event, turnId, conversationId } = frame;
  const payload = isRecord(event.payload) ? event.payload : {};
  const agents = useAgentStore.getState();
  switch (event.subtype) {
    case 'message_persisted': {
      const userMessageId = positiveInteger(payload.user_message_id);
      call('onMessagePersisted', () => handler?.onMessagePersisted?.(turnId, conversationId, userMessageId));
      optimisticTurns.delete(turnId);
      return;
    }
    case 'runtime_started': {
      if (!context.own || conversationId === null) return;
      const turns = useRuntimeTurnStore.getState();
      if (!turns.startTurn(conversationId, turnId)) {
        console.warn('[runtime] protocol mismatch: the conversation already has another turn');
        if (pendingNewTurn === turnId) pendingNewTurn = null;
        return;
      }
      transports.set(conversationId, 'runtime');
      if (pendingNewTurn === turnId) pendingNewTurn = null;
      const optimistic = optimisticTurns.get(turnId);
      if (optimistic && optimistic.conversationId === null) optimistic.conversationId = conversationId;
      call('onConversationStarted', () => handler?.onConversationStarted?.(conversationId));
      return;
    }
    case 'agent_plan': {
      const conv = positiveInteger(conversationId);
      if (conv === null || !validPlan(payload)) {
        console.warn('[runtime] agent plan dropped');
        return;
      }
      agents.handleWSMessage({
        type: 'agent_start',
        task_id: turnId,
        conversation_id: String(conv),
        plan: { original_task: payload.original_task, subtasks: payload.subtasks },
      });
      return;
    }
    case 'agent_worktrees':
      if (forceOfTurn(turnId)) agents.handleWSMessage({ ...payload, type: 'agent_worktrees' });
      return;
    case 'agent_synthesizing':
      if (forceOfTurn(turnId)) agents.handleWSMessage({ type: 'agent_synthesizing' });
      return;
    case 'agent_status': {
      if (!forceOfTurn(turnId) || !nonEmpty(payload.agent_id)) return;
      const status = payload.status;
      if (status === 'completed') {
        agents.handleWSMessage({
          type: 'agent_completed',
          agent_id: payload.agent_id,
          duration_ms: payload.duration_ms,
          result_summary: payload.result_summary,
        });
      } else if (status === 'failed') {
        agents.handleWSMessage({
          type: 'agent_failed',
          agent_id: payload.agent_id,
          error: isText(payload.error) ? payload.error : 'failed',
        });
      } else if (status === 'pending' || status === 'running') {
        agents.handleWSMessage({ type: 'agent_status_change', agent_id: payload.agent_id, status });
      }
      return;
    }
    case 'screen_context':
    case 'attachment_images':
      call('onNotice', () => handler?.onNotice?.(event.subtype as string, event.payload));
      return;
    default:
  }
}

function finishTaskForce(turnId: string, event: RuntimeEvent): void {
  if (!forceOfTurn(turnId)) return;
  const usage = isRecord(event.usage) ? event.usage : {};
  const nonNegative = (v: unknown) => (isNum(v) && v > 0 ? v : 0);
  useAgentStore.getState().handleWSMessage({
    type: 'agent_done',
    status: event.subtype === 'success' ? 'completed' : event.subtype,
    final_message: event.result,
    stats: {
      total_duration_ms: isNum(event.duration_ms) ? nonNegative(event.duration_ms) : undefined,
      total_tokens: nonNegative(usage.input_tokens) + nonNegative(usage.output_tokens),
      total_cost_usd: nonNegative(event.cost_usd),
    },
  });
}

/** Applies one server frame (the realtime channel's `runtime_event`). */
export function handleRuntimeFrame(message: unknown): void {
  const frame = validateRuntimeFrame(message);
  if (!frame) return;
  const { turnId, conversationId, event } = frame;
  const context: TurnContext = { turnId, own: isOwnTurn(turnId) };
  switch (event.type) {
    case 'notice':
      handleNotice(frame, context);
      break;
    case 'text': {
      const agentId = event.agent_id;
      if (nonEmpty(agentId) && isRecord(event.agent_step) && forceOfTurn(turnId)) {
        useAgentStore.getState().handleWSMessage(agentStepMessage(agentId, event));
        break;
      }
      if (conversationId === null || event.text === '') break;
      call('onText', () => handler?.onText?.(conversationId, event.text as string, context));
      break;
    }
    case 'tool_call':
      call('onToolCall', () => handler?.onToolCall?.(conversationId, event, context));
      break;
    case 'tool_result':
    case 'tool_denied':
      call('onToolTerminal', () => handler?.onToolTerminal?.(conversationId, event, context));
      break;
    case 'approval_request': {
      const turns = useRuntimeTurnStore.getState();
      const conv = Object.entries(turns.activeTurns).find(([, t]) => t === turnId)?.[0] ?? conversationId;
      if (!context.own || conv === null) break;
      turns.addApproval({
        approvalId: event.approval_id as string,
        turnId,
        conversationId: conv,
        toolName: event.name as string,
        args: event.args ?? {},
        timeoutS: isNum(event.timeout_s) && event.timeout_s > 0 ? event.timeout_s : null,
        requestedAt: Date.now(),
      });
      call('onApprovalRequest', () => handler?.onApprovalRequest?.(conv));
      break;
    }
    case 'result':
      if (context.own) endTurnLocally(turnId, conversationId);
      // A force started from another window or client ends with its turn here too.
      finishTaskForce(turnId, event);
      call('onResult', () => handler?.onResult?.(conversationId, event, turnId, context));
      break;
    default:
  }
  for (const listener of [...eventListeners]) {
    try {
      listener(frame);
    } catch (err) {
      console.error('[runtime] event listener failed', err);
    }
  }
}

/** The connection was torn down: every turn in flight is gone with it. */
export function handleConnectionReset(): void {
  const force = useAgentStore.getState().activeTaskForce;
  if (isTaskForceBusy(force)) {
    useAgentStore
      .getState()
      .handleWSMessage({ type: 'agent_done', status: 'failed', final_message: 'connectionLost' });
  }
  const conversations = Object.keys(useRuntimeTurnStore.getState().activeTurns);
  const turns = forgetConnectionState();
  call('onConnectionLost', () => handler?.onConnectionLost?.(turns, conversations));
}
