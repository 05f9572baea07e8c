import { apiFetch } from '../api/client';
import { hasTranslation, translate, translateOr } from '../i18n';
import { on, onConnectionReset, type RealtimeMessage } from '../realtime/channel';
import { activityTypeOf, consciousnessPeer } from '../stores/consciousnessPeers';
import { showToast } from '../stores/toastStore';
import { useUIStore } from '../stores/uiStore';
import { approvalFromNotice, useWorkstationStore } from '../stores/workstationStore';
import {
  handleLegacyChunk,
  handleLegacyConversationCreated,
  handleLegacyDone,
  handleLegacyError,
  installMainRuntimeHandler,
  useChatStore,
} from './chatStore';
import { useConversationsStore } from './conversationsStore';
import { showAttachmentImagesToast, showScreenContextToast } from './noticeToasts';
import {
  handleConnectionReset,
  handleRuntimeFrame,
  setRuntimeCapabilities,
  useRuntimeTurnStore,
} from './runtime';

// The main window's realtime bindings of the chat: the runtime client, the
// legacy chat protocol and the notices that other stores act on.

const TOAST_MS = 6_000;
const LONG_TOAST_MS = 8_000;

let runtimeActive = false;

/**
 * Installs the main window's runtime handler, subscribes to runtime events,
 * `capabilities` and connection resets. Once per window; answers the
 * deactivation, which undoes all of it.
 */
export function activateRuntimeClient(): () => void {
  if (runtimeActive) throw new Error('the runtime client is already active in this window');
  runtimeActive = true;
  const undo = [
    installMainRuntimeHandler(),
    on('runtime_event', handleRuntimeFrame),
    on('capabilities', (m) => setRuntimeCapabilities(m)),
    onConnectionReset(handleConnectionReset),
    startApprovalTick(),
  ];
  return () => {
    for (const fn of undo) fn();
    runtimeActive = false;
  };
}

/** While any runtime approval has a time-out, expired ones are dropped every second. */
function startApprovalTick(): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const update = () => {
    const hasTimeout = Object.values(useRuntimeTurnStore.getState().pendingApprovals).some(
      (a) => a.timeoutS !== null,
    );
    if (hasTimeout && timer === null) {
      timer = setInterval(() => useRuntimeTurnStore.getState().dropExpiredApprovals(), 1_000);
    } else if (!hasTimeout && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  const unsubscribe = useRuntimeTurnStore.subscribe(update);
  update();
  return () => {
    unsubscribe();
    if (timer !== null) clearInterval(timer);
  };
}

// -- legacy chat and notices -------------------------------------------------------

function handleToolCall(m: RealtimeMessage): void {
  const tool = typeof m.tool === 'string' ? m.tool : '';
  const status = typeof m.status === 'string' ? m.status : '';
  const rid = m.rid !== undefined && m.rid !== null ? String(m.rid) : undefined;
  const store = useChatStore.getState();
  const resultPreview = typeof m.result_preview === 'string' ? m.result_preview : undefined;
  store.setToolCall({ tool, status, ...(resultPreview ? { resultPreview } : {}), ...(rid ? { rid } : {}) });
  const seconds = typeof m.timestamp === 'number' ? m.timestamp : Date.now() / 1000;
  if (status === 'running') {
    const id = rid ?? (typeof m.call_id === 'string' && m.call_id ? m.call_id : `tc_${tool}_${Date.now()}`);
    store.addToolCall({
      id,
      tool,
      status: 'running',
      ...(typeof m.params_preview === 'string' ? { paramsPreview: m.params_preview } : {}),
      startTime: seconds,
    });
    const ui = useUIStore.getState();
    ui.setRightPanelOverride('tool-timeline');
    if (!ui.rightPanelOpen) ui.toggleRightPanel();
    return;
  }
  const history = useChatStore.getState().toolCallHistory;
  const entry =
    (rid ? history.find((e) => e.id === rid) : undefined) ??
    [...history].reverse().find((e) => e.tool === tool && e.status === 'running');
  if (!entry) return;
  store.updateToolCall(entry.id, {
    status: status === 'completed' ? 'completed' : 'error',
    ...(resultPreview !== undefined ? { resultPreview } : {}),
    ...(typeof m.duration_ms === 'number' ? { durationMs: m.duration_ms } : {}),
    endTime: seconds,
  });
}

function handleMemorySaved(m: RealtimeMessage): void {
  const content = typeof m.content === 'string' ? m.content.trim() : '';
  let message = translate('app_memorized');
  if (content) message += `: ${content}`;
  else if (typeof m.count === 'number' && m.count > 0) message += ` (${m.count})`;
  const memoryId = m.auto_memory_id;
  const action =
    typeof memoryId === 'number' && Number.isFinite(memoryId)
      ? {
          label: translate('app_undoBtn'),
          onClick: () => {
            apiFetch(`/api/auto-memories/${encodeURIComponent(String(memoryId))}`, {
              method: 'DELETE',
            }).catch((err: unknown) =>
              showToast(err instanceof Error ? err.message : translate('operationFailed'), 'error'),
            );
          },
        }
      : undefined;
  showToast(message, 'success', TOAST_MS, action);
}

function handleCapacityWarning(m: RealtimeMessage): void {
  const used = typeof m.used === 'number' ? m.used : 0;
  const limit = typeof m.limit === 'number' ? m.limit : 0;
  const percent = limit > 0 ? Math.round((used / limit) * 100) : 0;
  const target = typeof m.target === 'string' || typeof m.target === 'number' ? String(m.target) : '';
  showToast(`${translate('app_memoryCapacityWarning')} (${target}: ${percent}%)`, 'info', LONG_TOAST_MS);
}

function handleActivity(m: RealtimeMessage): void {
  const peer = consciousnessPeer();
  const content = typeof m.content === 'string' ? m.content : '';
  peer?.pushActivity({ type: activityTypeOf(m), content, meta: m });
  const mode = typeof m.mode === 'string' ? m.mode : undefined;
  if (mode !== undefined || m.emotion !== undefined) peer?.applyModeAndEmotion(mode, m.emotion);
  useWorkstationStore.getState().pushConsciousnessActivity(m);
}

const LEGACY_HANDLERS: Record<string, (m: RealtimeMessage) => void> = {
  chunk: handleLegacyChunk,
  done: handleLegacyDone,
  error: (m) => {
    const text = handleLegacyError(m);
    showToast(hasTranslation(text) ? translate(text) : text, 'error', TOAST_MS);
  },
  typing: (m) => {
    const conv = m.conversation_id;
    const open = useConversationsStore.getState().currentConvId;
    if (conv !== undefined && conv !== null && String(conv) !== open) return;
    useChatStore.getState().setTyping(m.is_typing === true);
  },
  tool_call: handleToolCall,
  conversation_created: handleLegacyConversationCreated,
  gateway_sync: (m) => {
    const conversations = useConversationsStore.getState();
    void conversations.loadConversations();
    const conv = m.conversation_id;
    if (conv !== undefined && conv !== null && String(conv) === conversations.currentConvId) {
      if (!useChatStore.getState().isStreaming) void useChatStore.getState().loadMessages(String(conv));
    }
  },
  code_review_result: (m) => {
    useChatStore.getState().setCodeReviewResult(m.review ?? null);
    const ui = useUIStore.getState();
    ui.setRightPanelOverride('code-review');
    if (!ui.rightPanelOpen) ui.toggleRightPanel();
  },
  memory_saved: handleMemorySaved,
  memory_capacity_warning: handleCapacityWarning,
  memory_error: (m) => {
    const text = typeof m.message === 'string' ? m.message.trim() : '';
    showToast(`${translate('app_memoryError')}: ${text}`, 'error', TOAST_MS);
  },
  screen_context: showScreenContextToast,
  attachment_images: showAttachmentImagesToast,
  proactive_message: (m) => consciousnessPeer()?.handleProactiveMessage(m),
  consciousness_update: () => consciousnessPeer()?.reloadDashboard(),
  consciousness_activity: handleActivity,
  approval_request: (m) => {
    const item = approvalFromNotice(m);
    if (item) useWorkstationStore.getState().setPendingApproval(item);
  },
  approval_resolved: (m) => {
    if (m.rid !== undefined && m.rid !== null)
      useWorkstationStore.getState().removeApprovalById(`rid_${m.rid}`);
  },
  will_approval_request: (m) => {
    useWorkstationStore.getState().pushWillApprovals([
      {
        action_id: m.action_id as string | number | undefined,
        action: typeof m.action === 'string' ? m.action : undefined,
        reason: typeof m.reason === 'string' ? m.reason : undefined,
        description: typeof m.description === 'string' ? m.description : undefined,
        action_type: typeof m.action_type === 'string' ? m.action_type : undefined,
      },
    ]);
  },
  will_approval_resolved: (m) => {
    if (m.action_id !== undefined && m.action_id !== null) {
      const result = typeof m.result === 'string' ? m.result : undefined;
      useWorkstationStore.getState().removeWillApproval(String(m.action_id), result);
    }
  },
  workspace_refresh: () => useWorkstationStore.getState().handleWorkspaceRefresh(),
};

/** Subscribes the legacy chat and the notices; answers the unsubscription. */
export function activateLegacyChatHandlers(): () => void {
  const undo = Object.entries(LEGACY_HANDLERS).map(([type, fn]) =>
    on(type, (m) => {
      try {
        fn(m);
      } catch (err) {
        console.error(`[chat] handler of ${type} failed`, err);
      }
    }),
  );
  return () => {
    for (const fn of undo) fn();
  };
}

/** Everything the main window's chat needs from the realtime channel; answers the deactivation. */
export function activateChatRealtime(): () => void {
  const runtime = activateRuntimeClient();
  const legacy = activateLegacyChatHandlers();
  return () => {
    legacy();
    runtime();
  };
}

/** The chat view shows `error` through this: a dictionary key localised, other text as it is. */
export function chatErrorText(error: string): string {
  return translateOr(error, error);
}
