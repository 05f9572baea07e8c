import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import {
  consciousnessApi,
  type ConsciousnessDashboard,
  type EmotionalState,
  type ProactiveMessage,
  type WillAction,
} from '../api/consciousness';
import { useAuthStore } from '../api/authStore';
import { createRequestGuard, userTicket } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { translate } from '../i18n';
import { isRecord } from '../util/storage';
import { showToast } from './toastStore';
import { isAlreadyResolved, registerWillApprovalPeer, willApprovalQueue } from './approvalPeers';
import { registerConsciousnessPeer } from './consciousnessPeers';

// The interface's one model of the consciousness entity. It polls while
// anybody is subscribed and takes realtime updates in between.

export const POLL_INTERVAL_MS = 30_000;
const RECENT_ACTIONS_KEPT = 10;
const TONE_DEFAULT = 'neutral';
const AROUSAL_DEFAULT = 0.3;

export interface ConsciousnessState {
  dashboardData: ConsciousnessDashboard | null;
  loading: boolean;
  error: string | null;
  proactiveMessages: ProactiveMessage[];
  unreadProactiveCount: number;
  currentMode: string;
  emotionalState: EmotionalState | null;

  subscribe: () => () => void;
  loadDashboard: () => Promise<void>;
  loadProactiveMessages: () => Promise<void>;
  markProactiveRead: (id: string) => Promise<boolean>;
  dismissProactive: (id: string) => Promise<boolean>;
  approveWillAction: (id: string) => Promise<boolean>;
  rejectWillAction: (id: string) => Promise<boolean>;
  markWillActionResolved: (id: string, result: string) => void;
  handleProactiveWS: (payload: unknown) => void;
  handleActivity: (payload: unknown) => void;
  /**
   * A will action answered elsewhere (another window or client): it leaves the
   * pending list and no snapshot on its way brings it back.
   */
  forgetWillAction: (id: string, result?: string) => void;
}

type Data = Pick<
  ConsciousnessState,
  | 'dashboardData'
  | 'loading'
  | 'error'
  | 'proactiveMessages'
  | 'unreadProactiveCount'
  | 'currentMode'
  | 'emotionalState'
>;

const INITIAL: Data = {
  dashboardData: null,
  loading: false,
  error: null,
  proactiveMessages: [],
  unreadProactiveCount: 0,
  currentMode: 'idle',
  emotionalState: null,
};

function isAdmin(): boolean {
  // In a browser the session starts as a guess until the backend has answered who is signed in.
  const { user, isResolved, isLocal } = useAuthStore.getState();
  return user?.role === 'admin' && (isResolved || isLocal);
}

function unreadOf(messages: ProactiveMessage[]): number {
  return messages.filter((m) => m.status === 'pending').length;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function finiteOr(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : fallback;
}

/**
 * An emotional state from outside, made safe for the renderers: a text tone,
 * finite numbers in range. A bare string is taken as the tone. Anything else
 * gives null (the caller keeps what it had).
 */
export function toEmotionalState(
  value: unknown,
  previous: EmotionalState | null = null,
): EmotionalState | null {
  if (typeof value === 'string') {
    return value
      ? { tone: value, valence: previous?.valence ?? 0, arousal: previous?.arousal ?? AROUSAL_DEFAULT }
      : null;
  }
  if (!isRecord(value)) return null;
  return {
    tone: typeof value.tone === 'string' && value.tone ? value.tone : TONE_DEFAULT,
    valence: finiteOr(value.valence, 0, -1, 1),
    arousal: finiteOr(value.arousal, AROUSAL_DEFAULT, 0, 1),
  };
}

function isWillAction(value: unknown): value is WillAction {
  return isRecord(value) && (typeof value.id === 'string' || typeof value.id === 'number');
}

/** A realtime frame's payload: its `data` (or `payload`) member, or the frame itself. */
export function payloadOf(message: Record<string, unknown>): unknown {
  if (isRecord(message.data)) return message.data;
  if (isRecord(message.payload)) return message.payload;
  return message;
}

// Will actions resolved here: a snapshot that was on its way while the user
// decided must not bring them back, nor queue them for a second approval.
const resolvedWillIds = new Map<string, string>();
// Proactive messages read or dismissed here, for the same reason.
const readProactiveIds = new Set<string>();
const dismissedProactiveIds = new Set<string>();

function withoutResolved(snapshot: ConsciousnessDashboard): ConsciousnessDashboard {
  const will = snapshot.will;
  if (!isRecord(will) || !Array.isArray(will.pending_actions)) return snapshot;
  const pending = will.pending_actions.filter((a) => isWillAction(a) && !resolvedWillIds.has(String(a.id)));
  if (pending.length === will.pending_actions.length) return snapshot;
  return { ...snapshot, will: { ...will, pending_actions: pending } };
}

function withLocalReads(messages: ProactiveMessage[]): ProactiveMessage[] {
  return messages
    .filter((m) => isRecord(m) && typeof m.id === 'string' && !dismissedProactiveIds.has(m.id))
    .map((m) => (readProactiveIds.has(m.id) && m.status === 'pending' ? { ...m, status: 'read' } : m));
}

const dashboardGuard = createRequestGuard();
const proactiveGuard = createRequestGuard();
// Bumped by every pushed mode or emotion: a snapshot computed before the push
// keeps the pushed values instead of its own.
let pushedMoodGeneration = 0;

// Polling bookkeeping, beside the store.
let subscribers = 0;
let pollTimer: ReturnType<typeof setTimeout> | null = null;
let inFlight = false;
let pollGeneration = 0;
let visibilityListener: (() => void) | null = null;

function clearPollTimer(): void {
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = null;
}

function scheduleTick(generation: number): void {
  clearPollTimer();
  pollTimer = setTimeout(() => void tick(generation), POLL_INTERVAL_MS);
}

async function tick(generation: number): Promise<void> {
  if (generation !== pollGeneration || subscribers === 0) return;
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
    scheduleTick(generation);
    return;
  }
  if (inFlight) return;
  inFlight = true;
  const { loadDashboard, loadProactiveMessages } = useConsciousnessStore.getState();
  try {
    await loadDashboard();
    await loadProactiveMessages();
  } catch (err) {
    console.warn('[consciousness] refresh failed', err);
  }
  if (generation !== pollGeneration) return;
  inFlight = false;
  if (subscribers > 0) scheduleTick(generation);
}

function startPolling(): void {
  stopPolling();
  const generation = pollGeneration;
  visibilityListener = () => {
    if (document.visibilityState !== 'visible' || subscribers === 0) return;
    clearPollTimer();
    void tick(generation);
  };
  document.addEventListener('visibilitychange', visibilityListener);
  // The realtime channel (re)connected: the backend is reachable now, so catch up.
  window.addEventListener('backend-online', visibilityListener);
  void tick(generation);
}

function stopPolling(): void {
  pollGeneration += 1;
  clearPollTimer();
  inFlight = false;
  if (visibilityListener) {
    document.removeEventListener('visibilitychange', visibilityListener);
    window.removeEventListener('backend-online', visibilityListener);
  }
  visibilityListener = null;
}

function handOffWillApprovals(actions: WillAction[]): void {
  try {
    willApprovalQueue()?.push(actions);
  } catch (err) {
    console.warn('[consciousness] will approvals not queued', err);
  }
}

let resolveWillQuietly: (id: string, result: 'approved' | 'rejected') => Promise<boolean> = async () => false;

export const useConsciousnessStore = create<ConsciousnessState>()((set, get) => {
  async function resolveWill(id: string, result: 'approved' | 'rejected', quiet: boolean): Promise<boolean> {
    if (!isAdmin()) return false;
    const ticket = userTicket();
    try {
      if (result === 'approved') await consciousnessApi.approveWillAction(id);
      else await consciousnessApi.rejectWillAction(id);
    } catch (err) {
      if (isAlreadyResolved(err)) {
        // Answered elsewhere first: it is no longer pending, whatever the answer was.
        if (ticket.isCurrent()) {
          get().forgetWillAction(id);
          if (!quiet) willApprovalQueue()?.remove(id);
        }
        return true;
      }
      console.warn(
        `[consciousness] will action ${result === 'approved' ? 'approval' : 'rejection'} failed`,
        err,
      );
      // The approval queue keeps the item with this error and shows it itself.
      if (quiet) throw err;
      if (ticket.isCurrent()) {
        showToast(
          translate(result === 'approved' ? 'wsStore_approveFailed' : 'wsStore_rejectFailed'),
          'error',
        );
      }
      return false;
    }
    if (!ticket.isCurrent()) return true;
    get().markWillActionResolved(id, result);
    // Answered from the approval queue (quiet): the queue moves on by itself.
    if (!quiet) willApprovalQueue()?.remove(id);
    return true;
  }

  resolveWillQuietly = (id, result) => resolveWill(id, result, true);

  return {
    ...INITIAL,

    subscribe() {
      subscribers += 1;
      if (subscribers === 1) startPolling();
      let done = false;
      return () => {
        if (done) return;
        done = true;
        subscribers = Math.max(0, subscribers - 1);
        if (subscribers === 0) stopPolling();
      };
    },

    async loadDashboard() {
      if (!isAdmin()) {
        dashboardGuard.invalidate();
        set({ dashboardData: null, loading: false, error: null });
        return;
      }
      const ticket = dashboardGuard.begin();
      const moodGeneration = pushedMoodGeneration;
      set({ loading: true, error: null });
      let snapshot: ConsciousnessDashboard;
      try {
        const answer = await consciousnessApi.getDashboard();
        snapshot = isRecord(answer) ? answer : {};
      } catch (err) {
        if (ticket.isCurrent()) set({ error: messageOf(err), loading: false });
        return;
      }
      if (!ticket.isCurrent()) return;
      snapshot = withoutResolved(snapshot);
      const consciousness = isRecord(snapshot.consciousness) ? snapshot.consciousness : {};
      const mode = typeof consciousness.mode === 'string' && consciousness.mode ? consciousness.mode : 'idle';
      const moodIsFresh = moodGeneration === pushedMoodGeneration;
      set({
        dashboardData: snapshot,
        ...(moodIsFresh
          ? { currentMode: mode, emotionalState: toEmotionalState(consciousness.emotional_state) }
          : {}),
        loading: false,
      });
      const pending = snapshot.will?.pending_actions;
      if (Array.isArray(pending) && pending.length > 0) handOffWillApprovals(pending);
    },

    async loadProactiveMessages() {
      if (!isAdmin()) {
        proactiveGuard.invalidate();
        set({ proactiveMessages: [], unreadProactiveCount: 0 });
        return;
      }
      const ticket = proactiveGuard.begin();
      try {
        const messages = withLocalReads(await consciousnessApi.getProactivePending());
        if (ticket.isCurrent())
          set({ proactiveMessages: messages, unreadProactiveCount: unreadOf(messages) });
      } catch (err) {
        console.warn('[consciousness] proactive messages not loaded', err);
      }
    },

    async markProactiveRead(id) {
      const ticket = userTicket();
      try {
        await consciousnessApi.markProactiveRead(id);
      } catch (err) {
        console.warn('[consciousness] proactive message not marked read', err);
        return false;
      }
      if (!ticket.isCurrent()) return true;
      readProactiveIds.add(id);
      const messages = get().proactiveMessages.map((m) => (m.id === id ? { ...m, status: 'read' } : m));
      set({ proactiveMessages: messages, unreadProactiveCount: unreadOf(messages) });
      return true;
    },

    async dismissProactive(id) {
      const ticket = userTicket();
      try {
        await consciousnessApi.dismissProactive(id);
      } catch (err) {
        console.warn('[consciousness] proactive message not dismissed', err);
        return false;
      }
      if (!ticket.isCurrent()) return true;
      dismissedProactiveIds.add(id);
      const messages = get().proactiveMessages.filter((m) => m.id !== id);
      set({ proactiveMessages: messages, unreadProactiveCount: unreadOf(messages) });
      return true;
    },

    approveWillAction: (id) => resolveWill(id, 'approved', false),
    rejectWillAction: (id) => resolveWill(id, 'rejected', false),

    markWillActionResolved(id, result) {
      resolvedWillIds.set(id, result);
      const snapshot = get().dashboardData;
      const will = snapshot?.will;
      if (!snapshot || !isRecord(will)) return;
      const pending = Array.isArray(will.pending_actions) ? will.pending_actions : null;
      const recent = Array.isArray(will.recent_actions) ? will.recent_actions : [];
      const action = pending?.find((a) => isWillAction(a) && String(a.id) === id);
      const nextWill = action
        ? {
            ...will,
            pending_actions: pending!.filter((a) => a !== action),
            recent_actions: [{ ...action, result }, ...recent].slice(0, RECENT_ACTIONS_KEPT),
          }
        : { ...will, recent_actions: recent.slice(0, RECENT_ACTIONS_KEPT) };
      set({ dashboardData: { ...snapshot, will: nextWill } });
    },

    handleProactiveWS(payload) {
      if (!isRecord(payload) || typeof payload.id !== 'string' || typeof payload.status !== 'string') return;
      const message = payload as ProactiveMessage;
      if (dismissedProactiveIds.has(message.id)) return;
      // A list the backend computed before this push must not wipe it.
      proactiveGuard.invalidate();
      const list = get().proactiveMessages;
      const index = list.findIndex((m) => m.id === message.id);
      const messages = index >= 0 ? list.map((m, i) => (i === index ? message : m)) : [message, ...list];
      set({ proactiveMessages: messages, unreadProactiveCount: unreadOf(messages) });
    },

    handleActivity(payload) {
      if (!isRecord(payload)) return;
      const next: Partial<Data> = {};
      if (typeof payload.mode === 'string' && payload.mode) next.currentMode = payload.mode;
      if ('emotion' in payload) {
        const emotion = toEmotionalState(payload.emotion, get().emotionalState);
        if (emotion) next.emotionalState = emotion;
      }
      if (Object.keys(next).length > 0) {
        pushedMoodGeneration += 1;
        set(next);
      }
    },

    forgetWillAction(id, result) {
      const known = resolvedWillIds.has(id);
      if (!known) get().markWillActionResolved(id, result ?? 'resolved');
    },
  };
});

// Will actions approved or rejected from the workstation's approval queue,
// which shows a failure itself.
registerWillApprovalPeer({
  approve: (id) => resolveWillQuietly(id, 'approved'),
  reject: (id) => resolveWillQuietly(id, 'rejected'),
  resolvedElsewhere: (id, result) => useConsciousnessStore.getState().forgetWillAction(id, result),
});

// The main window's realtime bindings reach the store through its peer.
registerConsciousnessPeer({
  handleProactiveMessage: (message) => useConsciousnessStore.getState().handleProactiveWS(payloadOf(message)),
  reloadDashboard: () => void useConsciousnessStore.getState().loadDashboard(),
  pushActivity: () => undefined,
  applyModeAndEmotion: (mode, emotion) =>
    useConsciousnessStore.getState().handleActivity({
      ...(mode !== undefined ? { mode } : {}),
      ...(emotion !== undefined ? { emotion } : {}),
    }),
});

export function resetConsciousnessStore(): void {
  dashboardGuard.invalidate();
  proactiveGuard.invalidate();
  resolvedWillIds.clear();
  readProactiveIds.clear();
  dismissedProactiveIds.clear();
  useConsciousnessStore.setState({ ...INITIAL });
}

registerUserScopedStore('consciousness', resetConsciousnessStore);

/** The subscriber count, for tests and diagnostics. */
export function consciousnessSubscriberCount(): number {
  return subscribers;
}

// Derived values.

/** Growth level ÷ 5, capped at 1, when above 0; 0.5 otherwise. */
export function energyOf(dashboard: ConsciousnessDashboard | null): number {
  return growthOf(dashboard) || 0.5;
}

/** The growth handed to the 3D orb: growth level ÷ 5, capped at 1; 0 without a level. */
export function growthOf(dashboard: ConsciousnessDashboard | null): number {
  const raw = dashboard?.growth?.level;
  const level = typeof raw === 'number' ? raw : typeof raw === 'string' ? Number(raw) : NaN;
  return Number.isFinite(level) && level > 0 ? Math.min(1, level / 5) : 0;
}

export function trustPercentOf(dashboard: ConsciousnessDashboard | null): number {
  const trust = Number(dashboard?.will?.trust_level);
  return Number.isFinite(trust) ? Math.round(trust * 100) : 0;
}

export function pendingWillCountOf(dashboard: ConsciousnessDashboard | null): number {
  const pending = dashboard?.will?.pending_actions;
  return Array.isArray(pending) ? pending.length : 0;
}

export interface OrbInputState {
  tone: string;
  valence: number;
  arousal: number;
  energy: number;
  mode: string;
}

export function orbInputOf(
  emotionalState: EmotionalState | null,
  currentMode: string,
  dashboard: ConsciousnessDashboard | null,
): OrbInputState {
  const safe = toEmotionalState(emotionalState);
  return {
    tone: safe?.tone ?? TONE_DEFAULT,
    valence: safe?.valence ?? 0,
    arousal: safe?.arousal ?? AROUSAL_DEFAULT,
    energy: energyOf(dashboard),
    mode: currentMode || 'idle',
  };
}

// Selector hooks: a small object, re-rendering only when a member changes.

export function useConsciousnessOrb() {
  return useConsciousnessStore(
    useShallow((s) => ({
      emotionalState: s.emotionalState,
      currentMode: s.currentMode,
      dashboardData: s.dashboardData,
    })),
  );
}

export function useConsciousnessDashboard() {
  return useConsciousnessStore(
    useShallow((s) => ({
      dashboardData: s.dashboardData,
      loading: s.loading,
      error: s.error,
      subscribe: s.subscribe,
      loadDashboard: s.loadDashboard,
    })),
  );
}

export function useProactiveMessages() {
  return useConsciousnessStore(
    useShallow((s) => ({
      proactiveMessages: s.proactiveMessages,
      unreadProactiveCount: s.unreadProactiveCount,
      loadProactiveMessages: s.loadProactiveMessages,
      markProactiveRead: s.markProactiveRead,
      dismissProactive: s.dismissProactive,
    })),
  );
}
