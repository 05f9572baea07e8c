import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { apiFetch } from '../api/client';
import { userTicket } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { translate, translateOr } from '../i18n';
import { isRecord } from '../util/storage';
import { isAlreadyResolved, registerWillApprovalQueue, willApprovalPeer } from './approvalPeers';
import { activityTypeOf, type ActivityType } from './consciousnessPeers';
import { showToast } from './toastStore';
import {
  attachWorkstationStore,
  createWorkstationSlices,
  resetWorkstationSlices,
  type WorkstationSlices,
} from './workstation';

// The workstation's store. This module holds the one approval queue (backend
// tool approvals, the entity's will actions and local requests), code runs in
// the backend's sandbox and the entity's recent activities; the workstation
// views add their file, Git, search and layout state to the same store.

export type ApprovalType =
  | 'file-delete'
  | 'file-write'
  | 'file-read'
  | 'network'
  | 'install'
  | 'shell-command'
  | 'browser-access'
  | 'system-op'
  | 'code-exec'
  | 'plan-exec'
  | 'chain-exec'
  | 'will-action';

export interface ApprovalItem {
  /** "rid_{rid}", "will_{id}" or "fe_{ms}_{4 random characters}"; unique in the queue. */
  id: string;
  /** One of ApprovalType; an unknown type is shown like shell-command. */
  type: string;
  description: string;
  detail: string;
  /** A backend approval request. */
  rid?: string;
  /** A will action of the entity. */
  willActionId?: string;
  /** Why the last answer to this item failed; the item stays queued. */
  error?: string;
}

/** What a caller gives `requestFrontendApproval`; the id is made by the store. */
export type FrontendApprovalRequest = Pick<ApprovalItem, 'type' | 'description' | 'detail'>;

export interface WillActionInput {
  id?: string | number;
  action_id?: string | number;
  action?: string;
  description?: string;
  reason?: string;
  action_type?: string;
}

export interface ExecutionResult {
  stdout: string;
  stderr: string;
  exit_code: number;
  duration_ms: number;
  timed_out?: boolean;
}

export interface TerminalEntry {
  id: string;
  code: string;
  language: string;
  isRunning: boolean;
  timestamp: number;
  result: ExecutionResult | null;
}

export interface ConsciousnessActivity {
  type: ActivityType;
  content: string;
  timestamp: number;
  meta: Record<string, unknown>;
}

export const MAX_TERMINAL_ENTRIES = 100;
export const MAX_ACTIVITIES = 50;
export const FRONTEND_APPROVAL_TIMEOUT_MS = 300_000;
export const DEFAULT_EXECUTION_TIMEOUT_S = 30;
const APPROVAL_FAILED_TOAST_MS = 5_000;
const WITHDRAWN_TOAST_MS = 3_000;

/** A sandbox run may take its own time-out plus 10 s to answer, and never less than 20 s. */
export function executionRequestTimeoutMs(timeoutSeconds: number): number {
  return Math.max(timeoutSeconds * 1000 + 10_000, 20_000);
}

interface WorkstationData {
  pendingApproval: ApprovalItem | null;
  approvalQueue: ApprovalItem[];
  terminalEntries: TerminalEntry[];
  consciousnessActivities: ConsciousnessActivity[];
}

export interface WorkstationState extends WorkstationData, WorkstationSlices {
  setPendingApproval: (item?: ApprovalItem | null) => void;
  approveAction: (id: string) => Promise<void>;
  rejectAction: (id: string) => Promise<void>;
  approveAll: () => Promise<void>;
  rejectAll: () => Promise<void>;
  pushWillApprovals: (actions: WillActionInput[]) => void;
  removeApprovalById: (id: string) => void;
  removeWillApproval: (id: string | number, result?: string) => void;
  requestFrontendApproval: (item: FrontendApprovalRequest) => Promise<boolean>;
  createExecution: (code: string, language: string) => string;
  runExecution: (
    id: string,
    code: string,
    language: string,
    timeoutSeconds?: number,
  ) => Promise<ExecutionResult>;
  /** Runs code in the sandbox; answers the result with the id of its terminal entry. */
  executeCode: (
    language: string,
    code: string,
    timeoutSeconds?: number,
  ) => Promise<ExecutionResult & { entryId: string }>;
  clearTerminal: () => void;
  pushConsciousnessActivity: (payload: Record<string, unknown>) => void;
  /** A `workspace_refresh` notice: the workstation reloads what it shows. */
  handleWorkspaceRefresh: () => void;
}

const INITIAL: WorkstationData = {
  pendingApproval: null,
  approvalQueue: [],
  terminalEntries: [],
  consciousnessActivities: [],
};

/** Answers of local requests, by item id, with their expiry timers. */
const localRequests = new Map<
  string,
  { resolve: (ok: boolean) => void; timer: ReturnType<typeof setTimeout> }
>();

function settleLocal(id: string, ok: boolean): void {
  const entry = localRequests.get(id);
  if (!entry) return;
  clearTimeout(entry.timer);
  localRequests.delete(id);
  entry.resolve(ok);
}

function randomChars(count: number): string {
  return Math.random()
    .toString(36)
    .slice(2, 2 + count)
    .padEnd(count, '0');
}

let executionCounter = 0;

function errorMessage(err: unknown): string {
  return err instanceof Error && err.message ? err.message : translate('operationFailed');
}

/**
 * Answers one item. Throws when the answer could not be delivered; the caller
 * decides whether that is shown.
 */
async function answerItem(item: ApprovalItem, allowed: boolean, reason: string): Promise<void> {
  if (localRequests.has(item.id)) {
    settleLocal(item.id, allowed);
    return;
  }
  if (item.willActionId !== undefined) {
    const peer = willApprovalPeer();
    if (!peer) throw new Error('will actions cannot be answered yet');
    const ok = await (allowed ? peer.approve(item.willActionId) : peer.reject(item.willActionId));
    if (!ok) throw new Error(translate(allowed ? 'wsStore_approveFailed' : 'wsStore_rejectFailed'));
    return;
  }
  if (item.rid !== undefined) {
    const path = `/api/approvals/${encodeURIComponent(item.rid)}/${allowed ? 'approve' : 'reject'}`;
    await apiFetch(path, allowed ? { method: 'POST' } : { method: 'POST', body: JSON.stringify({ reason }) });
  }
  // An item without a source is simply dropped.
}

export const useWorkstationStore = create<WorkstationState>()((set, get) => {
  /** The first queued item is shown (or none). */
  const advance = () => {
    const [next, ...rest] = get().approvalQueue;
    set({ pendingApproval: next ?? null, approvalQueue: rest });
  };

  const isKnown = (id: string) => {
    const { pendingApproval, approvalQueue } = get();
    return pendingApproval?.id === id || approvalQueue.some((item) => item.id === id);
  };

  /** An answered item leaves the queue wherever it stands now. */
  const drop = (id: string) => {
    if (get().pendingApproval?.id === id) advance();
    else set((s) => ({ approvalQueue: s.approvalQueue.filter((item) => item.id !== id) }));
  };

  /** A failed answer stays with its error. */
  const keepWithError = (id: string, error: string) => {
    const { pendingApproval } = get();
    if (pendingApproval?.id === id) set({ pendingApproval: { ...pendingApproval, error } });
    else
      set((s) => ({
        approvalQueue: s.approvalQueue.map((item) => (item.id === id ? { ...item, error } : item)),
      }));
  };

  const answerShown = async (id: string, allowed: boolean) => {
    const item = get().pendingApproval;
    if (!item || item.id !== id) return;
    try {
      await answerItem(item, allowed, 'user rejected');
    } catch (err) {
      if (isAlreadyResolved(err)) {
        drop(id);
        return;
      }
      console.warn('[workstation] approval answer failed', err);
      keepWithError(id, errorMessage(err));
      showToast(
        translate(allowed ? 'wsStore_approveFailed' : 'wsStore_rejectFailed'),
        'error',
        APPROVAL_FAILED_TOAST_MS,
      );
      return;
    }
    // The item may have been withdrawn while the answer was on its way.
    if (get().pendingApproval?.id === id) advance();
  };

  const answerEverything = async (allowed: boolean) => {
    const { pendingApproval, approvalQueue } = get();
    const items = pendingApproval ? [pendingApproval, ...approvalQueue] : [...approvalQueue];
    // Each item leaves when its answer arrived (or the backend had it resolved already);
    // a failure stays queued with its error.
    for (const item of items) {
      try {
        await answerItem(item, allowed, 'user rejected all');
      } catch (err) {
        if (!isAlreadyResolved(err)) {
          console.warn('[workstation] approval answer failed', item.id, err);
          keepWithError(item.id, errorMessage(err));
          continue;
        }
      }
      drop(item.id);
    }
  };

  return {
    ...INITIAL,
    ...createWorkstationSlices(set, get),

    setPendingApproval(item) {
      if (!item) {
        set({ pendingApproval: null });
        return;
      }
      if (get().pendingApproval === null) set({ pendingApproval: item });
      else set((s) => ({ approvalQueue: [...s.approvalQueue, item] }));
    },

    approveAction: (id) => answerShown(id, true),
    rejectAction: (id) => answerShown(id, false),
    approveAll: () => answerEverything(true),
    rejectAll: () => answerEverything(false),

    pushWillApprovals(actions) {
      for (const action of actions) {
        const raw = action.id ?? action.action_id;
        if (raw === undefined || raw === null || raw === '') continue;
        const willActionId = String(raw);
        const id = `will_${willActionId}`;
        if (isKnown(id)) continue;
        get().setPendingApproval({
          id,
          type: 'will-action',
          description: action.description || action.action || translate('wsStore_willActionRequest'),
          detail: action.reason || action.action_type || '',
          willActionId,
        });
      }
    },

    removeApprovalById(id) {
      settleLocal(id, false);
      if (get().pendingApproval?.id === id) {
        advance();
        showToast(translate('wsStore_approvalWithdrawn'), 'info', WITHDRAWN_TOAST_MS);
        return;
      }
      set((s) => ({ approvalQueue: s.approvalQueue.filter((item) => item.id !== id) }));
    },

    removeWillApproval(id, result) {
      // Answered in another window or client: no snapshot on its way may queue it again.
      willApprovalPeer()?.resolvedElsewhere?.(String(id), result);
      get().removeApprovalById(`will_${id}`);
    },

    requestFrontendApproval(request) {
      const id = `fe_${Date.now()}_${randomChars(4)}`;
      return new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => {
          // Unanswered: refused, and the item leaves wherever it stands.
          settleLocal(id, false);
          if (get().pendingApproval?.id === id) advance();
          else set((s) => ({ approvalQueue: s.approvalQueue.filter((item) => item.id !== id) }));
        }, FRONTEND_APPROVAL_TIMEOUT_MS);
        localRequests.set(id, { resolve, timer });
        get().setPendingApproval({ ...request, id });
      });
    },

    createExecution(code, language) {
      executionCounter += 1;
      const id = `exec_${executionCounter}_${Date.now()}`;
      const entry: TerminalEntry = {
        id,
        code,
        language,
        isRunning: true,
        timestamp: Date.now(),
        result: null,
      };
      set((s) => ({ terminalEntries: [...s.terminalEntries, entry].slice(-MAX_TERMINAL_ENTRIES) }));
      return id;
    },

    async runExecution(id, code, language, timeoutSeconds = DEFAULT_EXECUTION_TIMEOUT_S) {
      const ticket = userTicket();
      let result: ExecutionResult;
      try {
        const reply = await apiFetch<unknown>(
          '/api/sandbox/execute',
          { method: 'POST', body: JSON.stringify({ code, language, timeout_seconds: timeoutSeconds }) },
          executionRequestTimeoutMs(timeoutSeconds),
        );
        const r = isRecord(reply) ? reply : {};
        result = {
          stdout: typeof r.stdout === 'string' ? r.stdout : '',
          stderr: typeof r.stderr === 'string' ? r.stderr : '',
          exit_code: typeof r.exit_code === 'number' ? r.exit_code : -1,
          duration_ms: typeof r.duration_ms === 'number' ? r.duration_ms : 0,
          ...(typeof r.timed_out === 'boolean' ? { timed_out: r.timed_out } : {}),
        };
      } catch (err) {
        result = { stdout: '', stderr: errorMessage(err), exit_code: -1, duration_ms: 0 };
      }
      if (ticket.isCurrent()) {
        set((s) => ({
          terminalEntries: s.terminalEntries.map((entry) =>
            entry.id === id ? { ...entry, isRunning: false, result } : entry,
          ),
        }));
      }
      return result;
    },

    async executeCode(language, code, timeoutSeconds = DEFAULT_EXECUTION_TIMEOUT_S) {
      const entryId = get().createExecution(code, language);
      const result = await get().runExecution(entryId, code, language, timeoutSeconds);
      return { ...result, entryId };
    },

    clearTerminal() {
      set({ terminalEntries: [] });
    },

    pushConsciousnessActivity(payload) {
      const activity: ConsciousnessActivity = {
        type: activityTypeOf(payload),
        content: typeof payload.content === 'string' ? payload.content : '',
        timestamp: Date.now(),
        meta: payload,
      };
      set((s) => ({
        consciousnessActivities: [...s.consciousnessActivities, activity].slice(-MAX_ACTIVITIES),
      }));
    },

    handleWorkspaceRefresh() {
      void get()
        .initWorkstation()
        .then(() => {
          if (get().gitRepoPath) return get().loadGitStatus(get().gitRepoPath);
        });
    },
  };
});

/** The approval item of a backend `approval_request` notice. */
export function approvalFromNotice(payload: Record<string, unknown>): ApprovalItem | null {
  const rid = payload.rid;
  if ((typeof rid !== 'string' && typeof rid !== 'number') || rid === '') return null;
  const text = (value: unknown) => (typeof value === 'string' && value ? value : '');
  return {
    id: `rid_${rid}`,
    rid: String(rid),
    type: text(payload.tool_type) || 'code-exec',
    description: text(payload.description) || text(payload.tool) || translateOr('app_toolNeedsAuth'),
    detail: text(payload.detail),
  };
}

export function resetWorkstationStore(): void {
  for (const id of [...localRequests.keys()]) settleLocal(id, false);
  useWorkstationStore.setState({ ...INITIAL, ...resetWorkstationSlices() });
}

attachWorkstationStore(useWorkstationStore);
registerWillApprovalQueue({
  push: (actions) => useWorkstationStore.getState().pushWillApprovals(actions),
  remove: (id) => useWorkstationStore.getState().removeWillApproval(id),
});
registerUserScopedStore('workstation', resetWorkstationStore);

export function useApprovalState() {
  return useWorkstationStore(
    useShallow((s) => ({
      pendingApproval: s.pendingApproval,
      approvalQueue: s.approvalQueue,
      setPendingApproval: s.setPendingApproval,
      approveAction: s.approveAction,
      rejectAction: s.rejectAction,
      approveAll: s.approveAll,
      rejectAll: s.rejectAll,
    })),
  );
}

export function useTerminalState() {
  return useWorkstationStore(
    useShallow((s) => ({
      terminalEntries: s.terminalEntries,
      executeCode: s.executeCode,
      clearTerminal: s.clearTerminal,
    })),
  );
}

export { comparablePath, resolveWorkspacePath, withinRoot } from './workstation/paths';
